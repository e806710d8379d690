/*
 * Turns the arguments before the command word into GlobalOptions, and writes the global help. One
 * table of options drives both the parser and the help text. parseGlobalOptions reads options up
 * to the first word not starting with '-', which it takes as the command; the words after it go to
 * the command. It then fills in the port and baud the options left open. A gateway address is
 * checked and taken as given; otherwise comm.set fills the gaps, except for scan and monitor.
 */
#include "cli/GlobalOptions.h"

#include "cli/CommandTable.h"
#include "cli/Console.h"
#include "generated/Version.h"
#include "line/BaudRates.h"
#include "line/LineAddress.h"
#include "monitor/ShownText.h"
#include "serial/PortNaming.h"
#include "settings/CommSettingsFile.h"
#include "settings/SettingsFolder.h"
#include <QDir>
#include <algorithm>
#include <iterator>

namespace cli {

namespace {

// Options take their value as the next argument or after '='.
bool takeValue(const QStringList &args, int &i, const QString &name, QString *value) {
    // Only called for an argument that entryOf matched, so arg is either the bare name or the name
    // followed by '='.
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
    // At most nine digits keeps any value below 10^9, so the qint64 sum never overflows and the
    // int conversion is exact once it is inside min and max.
    if (digits < 1 || digits > 9)
        return std::nullopt;
    qint64 value = 0;
    for (qsizetype i = signed_ ? 1 : 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + (c - u'0');
    }
    // A lone "+" or "-" has no digits and was already refused; "+7" and "-7" are accepted.
    if (signed_ && text[0] == QLatin1Char('-'))
        value = -value;
    if (value < min || value > max)
        return std::nullopt;
    return int(value);
}

QString versionText() {
    return QStringLiteral("qx7305t-cli " QX_VERSION);
}

QString deviceForPortName(const QString &name, const QString &programDir) {
    // "COM" in any case followed by one to three digits.
    const qsizetype digits = name.size() - 3;
    // Example: "com12" has 2 digits and maps to port 12. "COM" and "COM1234" fail the digit count,
    // and "COM1a" fails the digit test; each is returned unchanged and taken as a device name.
    if (digits < 1 || digits > 3 || !name.startsWith(QLatin1String("COM"), Qt::CaseInsensitive))
        return name;
    int number = 0;
    for (qsizetype i = 3; i < name.size(); ++i) {
        const char16_t c = name[i].unicode();
        if (c < u'0' || c > u'9')
            return name;
        number = number * 10 + (c - u'0');
    }
    // May come back empty; parseGlobalOptions refuses that as a name of no port.
    return portDeviceForNumber(SettingsFolder(programDir).portLinkDirs(), number);
}

namespace {

// The options before the command, each written once: the parser and the help read this table.
enum class Kind { Help, Version, Port, Baud, Number };
struct OptionEntry {
    Kind kind;
    const char *name;      // "--timeout"
    const char *valueName; // "MS"; nullptr for a flag
    const char *help;      // a number's range and default are added to it
    // Which GlobalOptions int a Number entry sets; the help reads its default from a default-built
    // GlobalOptions.
    int GlobalOptions::*number = nullptr;
    int min = 0;
    int max = 0;
    const char *unit = "";
    // When set, marks in GlobalOptions that the option was given on the line, so a gateway's
    // timeout does not replace it.
    bool GlobalOptions::*given = nullptr;
};

// The order here is the order of the options in the global help.
const OptionEntry kOptions[] = {
    {Kind::Port, "--port", "COMn|DEVICE|tcp://HOST[:PORT]|rtu-over-tcp://HOST:PORT",
#ifdef Q_OS_WIN
     "serial port: COMn, the Windows port (the Device Manager lists them); or a "
     "gateway:"
#else
     "serial port: COMn as the window maps it (a link ports/COMn beside the program or in the "
     "user's settings folder, else /dev/ttyS(n-1)), or a device such as /dev/ttyUSB0; or a "
     "gateway:"
#endif
     " tcp:// for Modbus TCP (port 502 by default), rtu-over-tcp:// for RTU frames "
     "passed through; HOST a name, IPv4 or [IPv6]"},
    {Kind::Baud, "--baud", "N", nullptr},
    {Kind::Number, "--address", "N", "the sensor's station address", &GlobalOptions::address,
     kLowestStation, kHighestStation},
    {Kind::Number, "--timeout", "MS", "reply timeout",
     &GlobalOptions::timeoutMs, kLowestTimeoutMs, kHighestTimeoutMs, " ms",
     &GlobalOptions::timeoutGiven},
    {Kind::Number, "--retries", "N",
     "repeats of a read or coefficient write that got no sound reply", &GlobalOptions::retries, 0,
     kHighestRetries, "", &GlobalOptions::retriesGiven},
    {Kind::Help, "--help", nullptr,
     "this help; with a COMMAND, before or after it, that command's own"},
    {Kind::Version, "--version", nullptr, "the program's version"},
};

// --baud has no help string of its own; its text is built from the supported rates.
QString helpOf(const OptionEntry &entry) {
    if (entry.kind == Kind::Baud)
        return line::supportedRatesText(QStringLiteral(" or ")) +
               QStringLiteral(" (without --port and --baud both come from comm.set where the "
                              "window saved them; else 9600)");
    QString text = QString::fromUtf8(entry.help);
    if (entry.number == &GlobalOptions::timeoutMs)
        text += QStringLiteral(" (on a gateway line %1 ms unless given)")
                    .arg(line::kGatewayTimeoutMs);
    // Example: --retries gets ", 0 to " followed by kHighestRetries, then its default, with no
    // unit.
    if (entry.kind == Kind::Number)
        text += QStringLiteral(", %1 to %2%3 (default %4)")
                    .arg(entry.min)
                    .arg(entry.max)
                    .arg(QLatin1String(entry.unit))
                    .arg(GlobalOptions{}.*entry.number);
    return text;
}

// A flag with a value, such as "--help=x", matches no entry and is refused as unknown.
const OptionEntry *entryOf(const QString &arg) {
    if (arg == QLatin1String("-h"))
        return entryOf(QStringLiteral("--help"));
    for (const OptionEntry &entry : kOptions) {
        const QLatin1String name(entry.name);
        if (arg == name || (entry.valueName && arg.startsWith(name + QLatin1Char('='))))
            return &entry;
    }
    return nullptr;
}

} // namespace

ParseOutcome parseGlobalOptions(const QStringList &args, const QString &programDir) {
    GlobalOptions o;
    o.programDir = programDir;
    // Kept as optional, so "given but empty" differs from "not given" when comm.set fills the
    // gaps.
    std::optional<QString> port, baud;
    // The first thing refused; --help and --version anywhere on the line still win over it.
    QString refused;
    auto refuse = [&](const QString &why) {
        if (refused.isEmpty())
            refused = why;
    };
    int i = 0;
    for (; i < args.size(); ++i) {
        const QString &arg = args[i];
        // The first word without a leading '-' ends the options, even if later words look like
        // options.
        if (!arg.startsWith(QLatin1Char('-')))
            break;
        const OptionEntry *entry = entryOf(arg);
        if (!entry) {
            refuse(QStringLiteral("unknown option '%1'").arg(monitor::shownText(arg)));
            continue;
        }
        QString value;
        // On a missing value the loop continues, so a later --help or --version is still seen.
        if (entry->valueName && !takeValue(args, i, QLatin1String(entry->name), &value)) {
            refuse(QStringLiteral("%1 needs a value").arg(QLatin1String(entry->name)));
            continue;
        }
        // Records which line options appeared, in order, for later checks of the option names.
        if (entry->kind == Kind::Port || entry->kind == Kind::Baud || entry->kind == Kind::Number)
            o.lineOptions << QLatin1String(entry->name);
        switch (entry->kind) {
        case Kind::Help:
            o.help = true;
            break;
        case Kind::Version:
            o.version = true;
            break;
        case Kind::Port:
            port = value;
            break;
        case Kind::Baud:
            baud = value;
            break;
        case Kind::Number:
            // A refused number leaves the default in place; the refusal is returned only if
            // neither help nor version was asked.
            if (const auto n = parseWhole(value, entry->min, entry->max)) {
                o.*entry->number = *n;
                if (entry->given)
                    o.*entry->given = true;
            } else {
                refuse(QStringLiteral("%1 must be %2 to %3%4, not '%5'")
                           .arg(QLatin1String(entry->name))
                           .arg(entry->min)
                           .arg(entry->max)
                           .arg(QLatin1String(entry->unit), monitor::shownText(value)));
            }
            break;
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
    // The monitor takes its line from its own config.
    // A gateway sets its own serial rate: a line behind one needs no baud at all.
    const bool gateway = port && line::looksLikeGateway(*port);
    // A gateway returns before comm.set is read: its address, port and timeout come only from the
    // line.
    if (gateway) {
        const line::ParsedAddress parsed = line::parseAddress(*port);
        if (!parsed.address)
            return {std::nullopt,
                    QStringLiteral("--port %1").arg(monitor::shownText(parsed.error))};
        if (baud)
            return {
                std::nullopt,
                QStringLiteral("--baud with --port %1: %2").arg(*port, line::baudOnGatewayText())};
        o.portName = *port;
        o.device = *port;
        o.gateway = true;
        // The gateway timeout replaces the default only when --timeout was not given.
        if (!o.timeoutGiven)
            o.timeoutMs = line::kGatewayTimeoutMs;
        return {o, QString()};
    }
    // With both --port and --baud given, comm.set is never opened. scan and monitor never open it
    // either, so a stored port or rate cannot steer them.
    const bool needsStored = (!port || !baud) && o.command != QLatin1String("scan") &&
                             o.command != QLatin1String("monitor");
    const QString storedPath = needsStored ? settings.readPath() : QString();
    // A missing or unreadable comm.set leaves rate and port at zero, which the checks below treat
    // as nothing stored.
    const CommSettings stored = needsStored ? readCommSettings(storedPath) : CommSettings{};
    if (baud) {
        // A value outside 1 to 4000000 is refused here, before the list of supported rates is
        // consulted.
        const auto n = parseWhole(*baud, 1, 4000000);
        if (!n || !line::isSupportedBaudRate(*n))
            return {std::nullopt, QStringLiteral("--baud must be one of %1, not '%2'")
                                      .arg(line::supportedRatesText(), monitor::shownText(*baud))};
        o.baudRate = *n;
    } else if (stored.rate != 0) {
        // A hand-edited rate is refused as --baud would refuse it, not tried on the line.
        if (!line::isSupportedBaudRate(stored.rate))
            return {std::nullopt,
                    QStringLiteral("comm.set (%1) holds baud rate %2; give --baud with one of %3, "
                                   "or save a rate in the window")
                        .arg(storedPath, QString::number(stored.rate), line::supportedRatesText())};
        o.baudRate = stored.rate;
    }
    if (port) {
        o.portName = *port;
        // "COMn" is mapped through the port links; any other text is passed through as a device.
        o.device = deviceForPortName(*port, programDir);
        if (o.device.isEmpty())
            return {std::nullopt,
                    QStringLiteral("--port '%1' names no port").arg(monitor::shownText(*port))};
    } else if (stored.port > 0) {
        // A stored port is shown as COMn, the same name as the window's, while the device comes
        // from the port links.
        o.portName = QStringLiteral("COM%1").arg(stored.port);
        o.device = portDeviceForNumber(settings.portLinkDirs(), stored.port);
    }
    return {o, QString()};
}

QString globalHelp() {
    QString options = QStringLiteral("Options:\n");
    constexpr int kColumn = 22;
    for (const OptionEntry &entry : kOptions) {
        QString head = QStringLiteral("  ") + QLatin1String(entry.name);
        if (entry.valueName)
            head += QLatin1Char(' ') + QLatin1String(entry.valueName);
        // A head of up to 20 characters is padded to column 22 and the help follows on the same
        // line. A longer one, such as --port with its value forms, puts the help on the next line,
        // indented to column 22.
        options += head.size() + 2 <= kColumn ? head.leftJustified(kColumn)
                                              : head + QLatin1Char('\n') + QString(kColumn, ' ');
        options += wrapped(helpOf(entry), kColumn) + QLatin1Char('\n');
    }
    return QStringLiteral(
               // One line: help2man takes the first line as the manual page's synopsis.
               "Usage: qx7305t-cli [options] COMMAND [command options]\n"
               "\n"
               "Reads, logs, calibrates, re-addresses and finds QX7305T pH sensors over Modbus "
               "RTU.\n"
               "\n") +
           options + QLatin1Char('\n') + commandsHelp() +
           QStringLiteral(
               "\n"
               "Exit codes:\n"
               "  0  done; monitor: stopped by SIGTERM, SIGINT or SIGHUP\n"
               "  1  the sensor did not answer soundly (timeout, bad CRC or exception after the\n"
               "     retries, a read-back mismatch), address NEW found the sensor still at the "
               "old\n"
               "     address, watch could not write its CSV log, scan found nothing, monitor\n"
               "     could not open its store, history could not read it, or the output could\n"
               "     not be written (a full disk)\n"
               "  2  bad usage or a refused value (nothing was sent), a calibration not confirmed\n"
               "     (no y, or stdin ended), or a monitor config with faults\n"
               "  3  the port could not be opened (missing, busy or no permission)\n"
               "  4  address NEW: the change was sent, but the sensor answers neither at NEW nor "
               "at\n"
               "     the old address, so whether it moved is unknown; coefficient VALUE and\n"
               "     calibrate: no sound reply to the write nor to its read-back\n"
               "  130, 143  stopped by SIGINT (Ctrl-C) or SIGTERM; calibrate writes nothing\n"
               "     once the signal has come; watch ends on either with its summary and the\n"
               "     code it would have given\n");
}

} // namespace cli
