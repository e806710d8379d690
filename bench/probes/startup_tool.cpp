// The tool's start-up, made as app/main.cpp makes it, but with the program directory given on
// the command line (the real program takes its own directory, which a test cannot choose).
#include "app/ClassicStyle.h"
#include "app/EventDispatcher.h"
#include "app/frmMain.h"
#include "bench/probes/FirstPaint.h"
#include "serial/CommControl.h"

#include <QApplication>
#include <QScreen>
#include <QStyle>

int main(int argc, char *argv[]) {
    StartupMarks marks;
    marks.mainNs = monotonicNs();
    useQtEventDispatcher(); // as the program runs
    QApplication app(argc, argv);
    useClassicStyle();
    marks.appNs = monotonicNs();
    if (argc < 2)
        return 2;
    frmMain window(QString::fromLocal8Bit(argv[1]));
    window.setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, window.size(),
                                           window.screen()->availableGeometry()));
    marks.builtNs = monotonicNs();
    FirstPaint probe(
        window, [&window] { return window.MSComm1().PortOpen(); }, marks);
    window.show();
    return app.exec();
}
