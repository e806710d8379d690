#include "cli/StarterConfig.h"

#include "cli/RecordText.h"
#include "master/SensorMaster.h"
#include "monitor/MonitorConfig.h"
#include "serial/LineAddress.h"
#include <QDir>
#include <QFileInfo>

namespace cli {

QString starterConfigText(const QString &port, int baud, const QList<int> &addresses) {
    const monitor::LineConfig line;
    const monitor::StoreConfig store;
    const monitor::SensorConfig sensor;
    QString text =
        QStringLiteral("# Monitoring config written by qx7305t-cli scan --write-config.\n"
                       "# Check it with: qx7305t-cli monitor --config THIS_FILE --check\n"
                       "\n"
                       "[line]\n"
                       "# The port, as --port takes it: a device, a /dev/serial/by-id/... link\n"
                       "# (which keeps its name when the adapter is plugged in again), COMn, or a\n"
                       "# gateway: tcp://HOST[:PORT] (Modbus TCP), rtu-over-tcp://HOST:PORT.\n");
    // Outside arg(), which would fill in a '%1' in the port's name too.
    text += QStringLiteral("port = ") + quotedString(port) + QLatin1Char('\n');
    const bool gateway = ::line::looksLikeGateway(port);
    text += gateway
                ? QStringLiteral("# No baud: the gateway sets its serial rate.\n")
                : QStringLiteral("# The baud rate the sensors answered at.\nbaud = %1\n").arg(baud);
    text += QStringLiteral(
                "# How long to wait for a reply, %2 to %3 ms.\n"
                "# timeout_ms = %4\n"
                "# How often a request is sent again after a failure, 0 to %5.\n"
                "# retries = %6\n"
                "# Failed polls in a row before a sensor counts as offline; it is then\n"
                "# tried at growing intervals (at most a minute apart) until it answers.\n"
                "# offline_after = %7\n"
                "\n"
                "[store]\n"
                "# The SQLite file of the readings. Default: <state folder>/<this file's\n"
                "# base name>.sqlite, the state folder being $STATE_DIRECTORY (systemd) or\n"
                "# ~/.local/share/qx7305t-tool. A relative path is from this file's folder.\n"
                "# path = \"readings.sqlite\"\n"
                "# Rows older than this many days are dropped.\n"
                "# keep_days = %8\n"
                "# The file is kept under this many megabytes, the oldest rows dropped first.\n"
                "# max_mb = %9\n"
                "\n"
                "# One [[sensor]] per sensor on the line:\n"
                "# - name: unique; 1 to 1024 letters, digits, '-' and '_'; its readings are kept\n"
                "#   and published under it;\n"
                "# - address: its Modbus address, %10 to %11, unique on the line;\n"
                "# - interval_ms: the time between its readings, %12 to %13 ms.\n")
                .arg(master::kLowestTimeoutMs)
                .arg(master::kHighestTimeoutMs)
                .arg(gateway ? ::line::kGatewayTimeoutMs : line.timeoutMs)
                .arg(master::kHighestRetries)
                .arg(line.retries)
                .arg(line.offlineAfter)
                .arg(store.keepDays)
                .arg(store.maxMb)
                .arg(monitor::kLowestSensorAddress)
                .arg(monitor::kHighestSensorAddress)
                .arg(monitor::kLowestIntervalMs)
                .arg(monitor::kHighestIntervalMs);
    for (const int address : addresses)
        text +=
            QStringLiteral("\n[[sensor]]\nname = \"sensor-%1\"\naddress = %1\ninterval_ms = %2\n")
                .arg(address)
                .arg(sensor.intervalMs);
    return text;
}

QString stablePortName(const QString &name, const QString &device, const QString &byIdFolder) {
    const QString target = QFileInfo(device).canonicalFilePath();
    if (target.isEmpty() || QFileInfo(name).absolutePath() == QDir(byIdFolder).absolutePath())
        return name;
    const QDir folder(byIdFolder);
    for (const QString &entry : folder.entryList(QDir::System | QDir::Files, QDir::Name))
        if (QFileInfo(folder.filePath(entry)).canonicalFilePath() == target)
            return folder.filePath(entry);
    return name;
}

} // namespace cli
