/*
 * Builds the starter monitoring config's text by copying the built-in example from its first table
 * up to its first [[sensor]] table. Along the way it rewrites the port and baud lines, and for a
 * gateway the timeout line, and comments out every other key line. It then appends one [[sensor]]
 * table per address. stablePortName separately maps a port name to a by-id link that resolves to
 * the same device file.
 */
#include "cli/StarterConfig.h"

#include "cli/RecordText.h"
#include "config/MonitorConfig.h"
#include "line/LineAddress.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace cli {

// An empty string when the resource cannot be opened; starterConfigText then writes only its
// heading and the sensor tables.
QString exampleConfigText() {
    QFile file(QStringLiteral(":/cli/line1.toml"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QString starterConfigText(const QString &port, int baud, const QList<int> &addresses) {
    // Default-constructed, read only for the default interval_ms written into each sensor table.
    const config::SensorConfig sensor;
    const bool gateway = ::line::looksLikeGateway(port);
    // A key set in the example, e.g. "timeout_ms = 300".
    static const QRegularExpression keyLine(QStringLiteral("^([a-z_]+) = "));
    QString text = QStringLiteral(
        "# Monitoring config written by qx7305t-cli scan --write-config, from the example\n"
        "# config. Check it with: qx7305t-cli monitor --config THIS_FILE --check\n"
        "# The keys commented out are at their defaults, or show an example of their value.\n"
        "\n");
    // The example from its first table on, up to its sample sensors.
    bool inTables = false;
    for (const QString &line : exampleConfigText().split(QLatin1Char('\n'))) {
        // Everything before the first line starting with '[' (the example's own heading) is
        // dropped, and the heading written above takes its place.
        if (line.startsWith(QLatin1Char('[')))
            inTables = true;
        if (!inTables)
            continue;
        if (line == QLatin1String("[[sensor]]"))
            break;
        // Empty for any line without "key = " at its start, such as blank lines, comments and
        // table headers; those are copied unchanged.
        const QString key = keyLine.match(line).captured(1);
        if (key == QLatin1String("port"))
            // Outside arg(), which would fill in a '%1' in the port's name too.
            text += QStringLiteral("port = ") + quotedString(port);
        else if (key == QLatin1String("baud"))
            text += gateway ? QStringLiteral("# No baud: the gateway sets its serial rate.")
                            : QStringLiteral("baud = %1").arg(baud);
        else if (key == QLatin1String("timeout_ms") && gateway)
            text += QStringLiteral("# timeout_ms = %1").arg(::line::kGatewayTimeoutMs);
        else if (!key.isEmpty())
            text += QStringLiteral("# ") + line;
        else
            text += line;
        text += QLatin1Char('\n');
    }
    // The same %1 fills both the name and the address, so address 5 gives name = "sensor-5" and
    // address = 5, and each table ends with a blank line.
    for (const int address : addresses)
        text +=
            QStringLiteral("[[sensor]]\nname = \"sensor-%1\"\naddress = %1\ninterval_ms = %2\n\n")
                .arg(address)
                .arg(sensor.intervalMs);
    text.chop(1); // one line break at the end
    return text;
}

// Returns name unchanged when device does not resolve (canonicalFilePath is empty) or when name
// already lies in byIdFolder; otherwise the first entry, in name order, that resolves to the same
// file.
QString stablePortName(const QString &name, const QString &device, const QString &byIdFolder) {
    const QString target = QFileInfo(device).canonicalFilePath();
    if (target.isEmpty() || QFileInfo(name).absolutePath() == QDir(byIdFolder).absolutePath())
        return name;
    const QDir folder(byIdFolder);
    // QDir::System takes in entries that are not regular files, such as device nodes, which Files
    // alone would leave out.
    for (const QString &entry : folder.entryList(QDir::System | QDir::Files, QDir::Name))
        if (QFileInfo(folder.filePath(entry)).canonicalFilePath() == target)
            return folder.filePath(entry);
    return name;
}

} // namespace cli
