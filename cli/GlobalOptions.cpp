#include "cli/GlobalOptions.h"

#include "serial/PortNaming.h"
#include "settings/CommSettingsFile.h"
#include "settings/SettingsFolder.h"
#include <QDir>
#include <algorithm>
#include <iterator>

namespace cli {

namespace {

constexpr int kRates[] = {1200, 2400, 4800, 9600, 14400, 19200, 38400, 57600, 115200};

// Options take their value as the next argument or after '='.
bool takeValue(const QStringList &args, int &i, const QString &name, QString *value) {
    const QString &arg = args[i];
    if (arg == name) {
        if (i + 1 >= args.size())
            return false;
        *value = args[++i];
        return true;
    }
    *value = arg.mid(name.size() + 1);
    return true;
}

} // namespace

// Plain character tests rather than a regular expression: compiling one costs a noticeable part
// of a short run such as `read` (the pattern engine's code is paged in and compiled at first use).
std::optional<int> parseWhole(const QString &text, int min, int max) {
    const bool signed_ =
        !text.isEmpty() && (text[0] == QLatin1Char('+') || text[0] == QLatin1Char('-'));
    const qsizetype digits = text.size() - (signed_ ? 1 : 0);
    if (digits < 1 || digits > 9)
        return std::nullopt;
    qint64 value = 0;
    for (qsizetype i = signed_ ? 1 : 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + (c - u'0');
    }
    if (signed_ && text[0] == QLatin1Char('-'))
        value = -value;
    if (value < min || value > max)
        return std::nullopt;
    return int(value);
}

bool isSupportedBaudRate(int rate) {
    return std::find(std::begin(kRates), std::end(kRates), rate) != std::end(kRates);
}

namespace {

QString supportedRatesText() {
    QStringList rates;
    for (const int rate : kRates)
        rates << QString::number(rate);
    return rates.join(QStringLiteral(", "));
}

} // namespace

QString deviceForPortName(const QString &name, const QString &programDir) {
    // "COM" in any case followed by one to three digits.
    const qsizetype digits = name.size() - 3;
    if (digits < 1 || digits > 3 || !name.startsWith(QLatin1String("COM"), Qt::CaseInsensitive))
        return name;
    int number = 0;
    for (qsizetype i = 3; i < name.size(); ++i) {
        const char16_t c = name[i].unicode();
        if (c < u'0' || c > u'9')
            return name;
        number = number * 10 + (c - u'0');
    }
    return portDeviceForNumber(SettingsFolder(programDir).portLinkDirs(), number);
}

ParseOutcome parseGlobalOptions(const QStringList &args, const QString &programDir) {
    GlobalOptions o;
    std::optional<QString> port, baud;
    // The first thing refused; --help and --version anywhere on the line still win over it.
    QString refused;
    int i = 0;
    for (; i < args.size(); ++i) {
        const QString &arg = args[i];
        if (!arg.startsWith(QLatin1Char('-')))
            break;
        QString value;
        auto is = [&](const char *name) {
            const QString n = QLatin1String(name);
            return arg == n || arg.startsWith(n + QLatin1Char('='));
        };
        auto need = [&](const char *name) -> std::optional<QString> {
            if (!takeValue(args, i, QLatin1String(name), &value))
                return std::nullopt;
            return value;
        };
        auto refuse = [&](const QString &why) {
            if (refused.isEmpty())
                refused = why;
        };
        auto missing = [&](const char *name) {
            refuse(QStringLiteral("%1 needs a value").arg(QLatin1String(name)));
        };
        if (arg == QLatin1String("--help") || arg == QLatin1String("-h")) {
            o.help = true;
        } else if (arg == QLatin1String("--version")) {
            o.version = true;
        } else if (is("--port")) {
            if (!(port = need("--port")))
                missing("--port");
        } else if (is("--baud")) {
            if (!(baud = need("--baud")))
                missing("--baud");
        } else if (is("--address")) {
            const auto v = need("--address");
            if (!v) {
                missing("--address");
                continue;
            }
            const auto n = parseWhole(*v, 1, 247);
            if (n)
                o.address = *n;
            else
                refuse(QStringLiteral("--address must be 1 to 247, not '%1'").arg(*v));
        } else if (is("--timeout")) {
            const auto v = need("--timeout");
            if (!v) {
                missing("--timeout");
                continue;
            }
            const auto n = parseWhole(*v, 10, 60000);
            if (n)
                o.timeoutMs = *n;
            else
                refuse(QStringLiteral("--timeout must be 10 to 60000 ms, not '%1'").arg(*v));
        } else if (is("--retries")) {
            const auto v = need("--retries");
            if (!v) {
                missing("--retries");
                continue;
            }
            const auto n = parseWhole(*v, 0, 10);
            if (n)
                o.retries = *n;
            else
                refuse(QStringLiteral("--retries must be 0 to 10, not '%1'").arg(*v));
        } else {
            refuse(QStringLiteral("unknown option '%1'").arg(arg));
        }
    }
    if (i < args.size()) {
        o.command = args[i];
        o.commandArgs = args.mid(i + 1);
    }
    // Help and version touch nothing, not even comm.set.
    if (o.help || o.version)
        return {o, QString()};
    if (!refused.isEmpty())
        return {std::nullopt, refused};

    // Whatever the options leave open comes from comm.set, found and read as the window does,
    // and only then: scan tries its own ports and rates.
    const SettingsFolder settings(programDir);
    const bool needsStored = (!port || !baud) && o.command != QLatin1String("scan");
    const QString storedPath = needsStored ? settings.readPath() : QString();
    const CommSettings stored = needsStored ? readCommSettings(storedPath) : CommSettings{};
    if (baud) {
        const auto n = parseWhole(*baud, 1, 4000000);
        if (!n || !isSupportedBaudRate(*n))
            return {std::nullopt,
                    QStringLiteral("--baud must be one of %1, not '%2'").arg(supportedRatesText(), *baud)};
        o.baudRate = *n;
    } else if (stored.rate != 0) {
        // A hand-edited rate is refused as --baud would refuse it, not tried on the line.
        if (!isSupportedBaudRate(stored.rate))
            return {std::nullopt,
                    QStringLiteral("comm.set (%1) holds baud rate %2; give --baud with one of %3, "
                                   "or save a rate in the window")
                        .arg(storedPath, QString::number(stored.rate), supportedRatesText())};
        o.baudRate = stored.rate;
    }
    if (port) {
        o.portName = *port;
        o.device = deviceForPortName(*port, programDir);
        if (o.device.isEmpty())
            return {std::nullopt, QStringLiteral("--port '%1' names no port").arg(*port)};
    } else if (stored.port > 0) {
        o.portName = QStringLiteral("COM%1").arg(stored.port);
        o.device = portDeviceForNumber(settings.portLinkDirs(), stored.port);
    }
    return {o, QString()};
}

QString globalHelp() {
    return QStringLiteral(
        // One line: help2man takes the first line as the manual page's synopsis.
        "Usage: qx7305t-cli [options] COMMAND [command options]\n"
        "\n"
        "Reads, logs, calibrates, re-addresses and finds QX7305T pH sensors over Modbus RTU.\n"
        "\n"
        "Options:\n"
        "  --port COMn|DEVICE  serial port: COMn as the window maps it (a link ports/COMn beside\n"
        "                      the program or in the user's settings folder, else\n"
        "                      /dev/ttyS(n-1)), or a device such as /dev/ttyUSB0\n"
        "  --baud N            1200, 2400, 4800, 9600, 14400, 19200, 38400, 57600 or 115200\n"
        "                      (without --port and --baud both come from comm.set where the\n"
        "                      window saved them; else 9600)\n"
        "  --address N         the sensor's station address, 1 to 247 (default 1)\n"
        "  --timeout MS        reply timeout, 10 to 60000 ms (default 1000)\n"
        "  --retries N         repeats of a read or coefficient write that got no sound reply,\n"
        "                      0 to 10 (default 2)\n"
        "  --help              this help; with a COMMAND, before or after it, that command's\n"
        "                      own\n"
        "  --version           the program's version\n"
        "\n"
        "Commands:\n"
        "  read [--json]                 pH, raw reading, temperature and coefficient\n"
        "  watch [--interval MS] [--count N] [--duration S] [--csv FILE]\n"
        "                                read repeatedly, optionally logging to CSV\n"
        "  coefficient [VALUE]           show, or write and verify, the range scaling coefficient\n"
        "  calibrate --alkaline PH --acid PH [--yes] [--settle-seconds S] [--settle-counts N]\n"
        "                                guided two-point calibration\n"
        "  address [NEW]                 read the station address (one sensor on the bus only),\n"
        "                                or move the sensor at --address to NEW (1 to 35)\n"
        "  scan [--ports LIST] [--bauds LIST] [--addresses RANGE] [--timeout MS] [--json]\n"
        "                                find sensors on the serial ports\n"
        "\n"
        "Exit codes:\n"
        "  0  done\n"
        "  1  the sensor did not answer soundly (timeout, bad CRC or exception after the\n"
        "     retries, a read-back mismatch), address NEW found the sensor still at the old\n"
        "     address, watch could not write its CSV log, or scan found nothing\n"
        "  2  bad usage or a refused value (nothing was sent), or a calibration not confirmed\n"
        "     (no y, or stdin ended)\n"
        "  3  the port could not be opened (missing, busy or no permission)\n"
        "  4  address NEW: the change was sent, but the sensor answers neither at NEW nor at\n"
        "     the old address, so whether it moved is unknown\n"
        "  130, 143  stopped by SIGINT (Ctrl-C) or SIGTERM; calibrate writes nothing\n"
        "     once the signal has come; watch ends on either with its summary and the\n"
        "     code it would have given\n");
}

} // namespace cli
