#include "app/ClassicStyle.h"
#include "app/EventDispatcher.h"
#include "app/frmMain.h"
#include "generated/Version.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QScreen>
#include <QStyle>

// --help and --version answer on the console before any window system is needed, so they work
// without a display too (the manual page is made from them). Any other argument starts the
// window as before.
static void answerHelpOrVersion(int argc, char *argv[]) {
    const QStringList answered{QStringLiteral("-h"),     QStringLiteral("-?"),
                               QStringLiteral("--help"), QStringLiteral("--help-all"),
                               QStringLiteral("-v"),     QStringLiteral("--version")};
    bool asked = false;
    for (int i = 1; i < argc; ++i)
        asked = asked || answered.contains(QString::fromLocal8Bit(argv[i]));
    if (!asked)
        return;
    QCoreApplication console(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("qx7305t-tool"));
    QCoreApplication::setApplicationVersion(QStringLiteral(QX_VERSION));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "The window that configures and monitors a QX7305T pH sensor over Modbus RTU on a "
        "serial port.\n\n"
        "The port and baud rate chosen are saved in comm.set beside the program when its "
        "folder allows that, otherwise in the user's configuration folder "
        "(~/.config/qx7305t-tool/ on Linux), where a comm.set beside the program serves as the "
        "default until the first save. An installed program (in a system program folder, or "
        "placed by the package or cmake --install) never uses its own folder: it keeps its "
        "settings in the user's folder and, until the first save, reads "
        "/etc/xdg/qx7305t-tool/comm.set when there is one. Off Windows, port COMn is the "
        "device that the link ports/COMn beside the program or in that folder points to, "
        "otherwise /dev/ttyS<n-1>."));
    parser.addHelpOption();
    parser.addVersionOption();
    // Prints the help or the version and exits.
    parser.process(console);
}

int main(int argc, char *argv[]) {
    answerHelpOrVersion(argc, argv);
    useQtEventDispatcher();
    QApplication app(argc, argv);
    useClassicStyle();
    // comm.set and the ports/ links live beside the program or in the user's folder.
    frmMain window(QCoreApplication::applicationDirPath());
    window.setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, window.size(),
                                           window.screen()->availableGeometry()));
    window.show();
    return app.exec();
}
