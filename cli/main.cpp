// qx7305t-cli: the sensor from the command line. Everything but this entry point is in qx_cli.
#include "cli/CliMain.h"
#include <QCoreApplication>

int main(int argc, char *argv[]) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("qx7305t-cli"));
    QCoreApplication::setApplicationVersion(QStringLiteral(QX_VERSION));
    return cli::runCli(app.arguments().mid(1), QCoreApplication::applicationDirPath());
}
