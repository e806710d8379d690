// qx7305t-cli: the sensor from the command line. Everything but this entry point is in qx_cli.
#include "cli/CliMain.h"
#include "generated/Version.h"
#include <QCoreApplication>
#ifdef Q_OS_WIN
#include "cli/ConsoleWindows.h"
#else
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#endif

int main(int argc, char *argv[]) {
#ifndef Q_OS_WIN
    // Started with stdin, stdout or stderr closed (`<&-`), the next file opened would take that
    // descriptor: a prompt would read the serial port, a message go down the line. /dev/null
    // fills the gap first (open takes the lowest free descriptor).
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF)
            ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    }
#else
    cli::setUpConsoleText();
#endif
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("qx7305t-cli"));
    QCoreApplication::setApplicationVersion(QStringLiteral(QX_VERSION));
    return cli::runCli(app.arguments().mid(1), QCoreApplication::applicationDirPath());
}
