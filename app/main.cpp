#include "app/frmMain.h"

#include <QApplication>
#include <QScreen>
#include <QStyle>

int main(int argc, char *argv[]) {
    QApplication app(argc, argv);
    // The classic style draws group frames as an etched line on the window's grey, as the
    // labels inside them expect; other styles tint a frame's inside.
    QApplication::setStyle(QStringLiteral("Windows"));
    // comm.set and the ports/ links live beside the program.
    frmMain window(QCoreApplication::applicationDirPath());
    window.setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, window.size(),
                                           window.screen()->availableGeometry()));
    window.show();
    return app.exec();
}
