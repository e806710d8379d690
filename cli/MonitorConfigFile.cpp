/*
 * Reads the monitor's config file for every command that takes --config. Anything that is not a
 * regular file or is larger than kLongestConfigBytes is refused, and at most one byte past the
 * limit is read. The text then goes to the config parser along with the state folder the use
 * implies and the machine's host name. Each fault is printed to stderr as it is found, so callers
 * only need to return.
 */
#include "cli/MonitorConfigFile.h"

#include "cli/Console.h"
#include "monitor/ShownText.h"
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QSysInfo>

namespace cli {

monitor::StateFolderSources monitorStateSources(ConfigUse use) {
    monitor::StateFolderSources sources;
    // Only a run writes its own store; Look leaves writer false.
    sources.writer = use == ConfigUse::Run;
    sources.stateDirectory = qgetenv("STATE_DIRECTORY");
    sources.userDataFolder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    const QString root = qEnvironmentVariable("QX7305T_SYSTEM_ROOT");
    // An empty or unset variable leaves the default root in place.
    if (!root.isEmpty())
        sources.root = root;
    return sources;
}

std::optional<config::MonitorConfig> loadMonitorConfig(const QString &path, ConfigUse use) {
    const QFileInfo info(path);
    QString why;
    // Built once, so the size check before reading and the one after give the same message.
    const QString tooLarge =
        QStringLiteral("larger than %1 KiB, far more than a config of a whole line holds")
            .arg(kLongestConfigBytes / 1024);
    if (!info.exists())
        why = QStringLiteral("no such file");
    else if (!info.isFile())
        why = QStringLiteral("not a regular file");
    else if (info.size() > kLongestConfigBytes)
        why = tooLarge;
    QFile file(path);
    if (why.isEmpty() && !file.open(QIODevice::ReadOnly))
        why = file.errorString();
    QByteArray text;
    if (why.isEmpty()) {
        // At most one byte past the limit: a file that grew since it was looked at is refused
        // the same way, never read whole.
        text = file.read(kLongestConfigBytes + 1);
        if (file.error() != QFileDevice::NoError)
            why = file.errorString();
        else if (text.size() > kLongestConfigBytes)
            why = tooLarge;
    }
    if (!why.isEmpty()) {
        printErr(
            monitor::shownText(QStringLiteral("%1: cannot read the config: %2").arg(path, why)));
        return std::nullopt;
    }
    const config::ConfigLoad load = config::parseMonitorConfig(
        text, path, monitor::stateFolder(path, monitorStateSources(use)).path,
        QSysInfo::machineHostName());
    for (const config::ConfigProblem &problem : load.errors)
        printErr(problemText(path, problem));
    // Every parser error is printed before the result is returned.
    return load.config;
}

QString problemText(const QString &configPath, const config::ConfigProblem &problem) {
    // One line whatever the path and the message quote.
    return monitor::shownText(QStringLiteral("%1:%2:%3: %4")
                                  .arg(configPath, QString::number(problem.line),
                                       QString::number(problem.column), problem.message));
}

} // namespace cli
