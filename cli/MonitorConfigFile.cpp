#include "cli/MonitorConfigFile.h"

#include "cli/Console.h"
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QSysInfo>

namespace cli {

QString monitorStateFolder() {
    return monitor::stateFolder(
        qgetenv("STATE_DIRECTORY"),
        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation));
}

std::optional<monitor::MonitorConfig> loadMonitorConfig(const QString &path) {
    const QFileInfo info(path);
    QString why;
    if (!info.exists())
        why = QStringLiteral("no such file");
    else if (!info.isFile())
        why = QStringLiteral("not a regular file");
    QFile file(path);
    if (why.isEmpty() && !file.open(QIODevice::ReadOnly))
        why = file.errorString();
    if (!why.isEmpty()) {
        printErr(QStringLiteral("%1: cannot read the config: %2").arg(path, why));
        return std::nullopt;
    }
    const monitor::ConfigLoad load = monitor::parseMonitorConfig(
        file.readAll(), path, monitorStateFolder(), QSysInfo::machineHostName());
    for (const monitor::ConfigProblem &problem : load.errors)
        printErr(monitor::problemText(path, problem));
    return load.config;
}

} // namespace cli
