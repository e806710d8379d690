#include "cli/CommandSupport.h"
#include "cli/CommandTable.h"
#ifdef QX_WITH_SERVICE
#include "cli/StarterConfig.h"
#endif
#include "line/BaudRates.h"
#include "line/LineAddress.h"
#include "line/LineFor.h"
#include "monitor/ShownText.h"
#include "serial/PortNaming.h"
#include "serial/PortPresence.h"
#include "settings/SettingsFolder.h"
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QSet>
#include <QTemporaryFile>
#include <algorithm>
#include <memory>
#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace cli {

namespace {

struct Candidate {
    QString name;   // as shown: COMn or the path
    QString device; // what is opened
};

// COM1-COM16 that exist, then the USB and ACM adapters and their by-id names (a device reached
// by two names is dropped later with the other repeats).
QList<Candidate> defaultPorts(const QString &programDir) {
    QList<Candidate> list;
    auto add = [&](const QString &name, const QString &device) {
        if (portIsPresent(device))
            list.append({name, device});
    };
    const QStringList linkDirs = SettingsFolder(programDir).portLinkDirs();
    for (int n = 1; n <= 16; ++n)
        add(QStringLiteral("COM%1").arg(n), portDeviceForNumber(linkDirs, n));
    const QDir dev(QStringLiteral("/dev"));
    for (const QString &pattern : {QStringLiteral("ttyUSB*"), QStringLiteral("ttyACM*")})
        for (const QString &entry : dev.entryList({pattern}, QDir::System, QDir::Name))
            add(dev.filePath(entry), dev.filePath(entry));
    const QDir byId(QStringLiteral("/dev/serial/by-id"));
    for (const QString &entry : byId.entryList(QDir::System | QDir::Files, QDir::Name))
        add(byId.filePath(entry), byId.filePath(entry));
    return list;
}

std::optional<QList<int>> parseBauds(const QString &text) {
    QList<int> rates;
    for (const QString &part : text.split(QLatin1Char(','))) {
        const auto n = parseWhole(part.trimmed(), 1, 4000000);
        if (!n || !line::isSupportedBaudRate(*n))
            return std::nullopt;
        rates.append(*n);
    }
    return rates;
}

// "N" or "A-B" within the stations.
std::optional<std::pair<int, int>> parseRange(const QString &text) {
    const QStringList parts = text.split(QLatin1Char('-'));
    if (parts.size() > 2)
        return std::nullopt;
    const auto first = parseWhole(parts[0].trimmed(), kLowestStation, kHighestStation);
    const auto last = parts.size() == 2
                          ? parseWhole(parts[1].trimmed(), kLowestStation, kHighestStation)
                          : first;
    if (!first || !last || *last < *first)
        return std::nullopt;
    return std::pair{*first, *last};
}

#ifdef QX_WITH_SERVICE
// The draft of the config to write, made before the scan, which may take minutes: the file must
// be new and its folder must take a file. nullptr after saying why not.
std::unique_ptr<QTemporaryFile> configDraft(const QString &path) {
    const QFileInfo target(path);
    if (target.exists() || target.isSymLink()) {
        printErr(QStringLiteral("%1 exists; --write-config writes only a new file")
                     .arg(monitor::shownText(path)));
        return nullptr;
    }
    auto draft = std::make_unique<QTemporaryFile>(target.absolutePath() + QStringLiteral("/.") +
                                                  target.fileName() + QStringLiteral(".XXXXXX"));
    // Readable by all: the service that reads it runs as a user of its own.
    if (!draft->open() ||
        !draft->setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                               QFileDevice::ReadGroup | QFileDevice::ReadOther)) {
        printErr(monitor::shownText(
            QStringLiteral("cannot write the config %1: %2").arg(path, draft->errorString())));
        return nullptr;
    }
    return draft;
}

// Writes the draft whole, on the disk, and gives it its name unless a file took the name
// meanwhile (a rename that never replaces). False after saying why.
bool commitConfig(QTemporaryFile &draft, const QString &path, const QString &text) {
    const QByteArray bytes = text.toUtf8();
    bool written = draft.write(bytes) == bytes.size() && draft.flush();
#ifdef Q_OS_UNIX
    written = written && ::fsync(draft.handle()) == 0;
#endif
    QString why = draft.errorString();
    draft.close();
    if (written) {
        QFile file(draft.fileName());
        if (file.rename(path)) {
            draft.setAutoRemove(false);
            return true;
        }
        why = file.errorString();
    }
    printErr(monitor::shownText(QStringLiteral("cannot write the config %1: %2").arg(path, why)));
    return false;
}
#endif

// What scan waits for each try when neither it nor the global options say: a sensor that is
// there answers within a few milliseconds, and there are many tries.
constexpr int kScanTimeoutMs = 200;

// Each try's wait on a line, from the timeout given if any. Through a gateway the network comes
// on top of the sensor, so the gateway's own default applies. A Modbus TCP gateway answers every
// request, an absent station's only after its own serial timeout, and holds later requests
// behind it: a shorter wait would send the next request while one is outstanding, and each
// reply would come after its try gave up.
int tryTimeoutMs(std::optional<int> given, line::Kind kind) {
    switch (kind) {
    case line::Kind::Serial:
        return given.value_or(kScanTimeoutMs);
    case line::Kind::RtuOverTcp:
        return given.value_or(line::kGatewayTimeoutMs);
    case line::Kind::ModbusTcp:
        break;
    }
    return std::max(given.value_or(0), line::kGatewayTimeoutMs);
}

// "9600 baud", or for a gateway's line (rate 0) the gateway's own.
QString rateText(int rate) {
    return rate == 0 ? QStringLiteral("the gateway's rate") : QStringLiteral("%1 baud").arg(rate);
}

// The addresses tried behind a gateway unless --addresses says: the sensor's own range.
constexpr std::pair<int, int> kGatewayAddresses{1, 35};

int runScan(const GlobalOptions &g, const QCommandLineParser &parser) {
    const QString ports = QStringLiteral("ports"), bauds = QStringLiteral("bauds"),
                  addresses = QStringLiteral("addresses"), timeout = QStringLiteral("timeout"),
                  json = QStringLiteral("json");
    const auto rates = parseBauds(parser.value(bauds));
    if (!rates) {
        printErr(QStringLiteral("--bauds must list rates among %1, not '%2'")
                     .arg(line::supportedRatesText(), monitor::shownText(parser.value(bauds))));
        return kExitUsage;
    }
    std::optional<std::pair<int, int>> range;
    if (parser.isSet(addresses) && !(range = parseRange(parser.value(addresses)))) {
        printErr(QStringLiteral("--addresses must be N or A-B within %1 to %2, not '%3'")
                     .arg(kLowestStation)
                     .arg(kHighestStation)
                     .arg(monitor::shownText(parser.value(addresses))));
        return kExitUsage;
    }
    // Its own --timeout, else the global one when given, else the line's default; retries only
    // when the global options ask for them.
    std::optional<int> givenTimeout;
    if (g.timeoutGiven)
        givenTimeout = g.timeoutMs;
    if (parser.isSet(timeout)) {
        givenTimeout =
            millisecondsOption(timeout, parser.value(timeout), kLowestTimeoutMs, kHighestTimeoutMs);
        if (!givenTimeout)
            return kExitUsage;
    }
    const int retries = g.retriesGiven ? g.retries : 0;
#ifdef QX_WITH_SERVICE
    const QString writeConfig = QStringLiteral("write-config");
    std::unique_ptr<QTemporaryFile> draft;
    if (parser.isSet(writeConfig) && !(draft = configDraft(parser.value(writeConfig))))
        return kExitUsage;
#endif
    const QString &programDir = g.programDir;
    QList<Candidate> candidates;
    if (parser.isSet(ports)) {
        for (const QString &name : parser.value(ports).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            const QString device = deviceForPortName(name.trimmed(), programDir);
            if (const line::ParsedAddress a = line::parseAddress(name.trimmed()); !a.address) {
                printErr(QStringLiteral("--ports: %1").arg(monitor::shownText(a.error)));
                return kExitUsage;
            }
            if (device.isEmpty()) {
                printErr(
                    QStringLiteral("--ports: '%1' names no port").arg(monitor::shownText(name)));
                return kExitUsage;
            }
            candidates.append({name.trimmed(), device});
        }
    } else {
        candidates = defaultPorts(programDir);
    }
    // A device named twice, or by two names, is tried once, under the first name.
    {
        QSet<QString> seen;
        QList<Candidate> unique;
        for (const Candidate &c : candidates) {
            const QString canonical = QFileInfo(c.device).canonicalFilePath();
            const QString key = canonical.isEmpty() ? c.device : canonical;
            if (!seen.contains(key)) {
                seen.insert(key);
                unique.append(c);
            }
        }
        candidates = unique;
    }

    QJsonArray found;
    QJsonArray unopened;
    // The addresses found on each line, a line being a port under the name written and a rate.
    QMap<std::pair<QString, int>, QList<int>> lines;
    bool stopped = false;
    for (const Candidate &c : candidates) {
        stopped = stopped || interrupted();
        if (stopped)
            break;
        // A gateway sets its own rate, and may have several sensors behind it: only the
        // addresses are tried there.
        const bool gateway = line::looksLikeGateway(c.device);
        const std::unique_ptr<line::Line> port = line::lineFor(c.device, {interrupted});
        const line::OpenResult opened = port->open(c.device, rates->first());
        if (!opened.ok()) {
            unopened.append(QJsonObject{{QStringLiteral("port"), c.name},
                                        {QStringLiteral("reason"), opened.message}});
            continue;
        }
        const line::ParsedAddress parsed = line::parseAddress(c.device);
        const line::Kind kind = parsed.address ? parsed.address->kind : line::Kind::Serial;
        master::SensorMaster sensors(*port, {tryTimeoutMs(givenTimeout, kind), retries});
        const QList<int> lineRates = gateway ? QList<int>{0} : *rates;
        const auto lineRange = gateway && !range ? std::optional(kGatewayAddresses) : range;
        for (const int rate : lineRates) {
            if (stopped)
                break;
            port->setBaudRate(rate);
            auto report = [&](int address) {
                // A port the user did not name is written by its by-id link when it has one.
#ifdef QX_WITH_SERVICE
                const QString written =
                    parser.isSet(ports)
                        ? c.name
                        : stablePortName(c.name, c.device, QStringLiteral("/dev/serial/by-id"));
#else
                const QString written = c.name;
#endif
                lines[{written, rate}].append(address);
                // Behind a gateway the rate is the gateway's: not known here.
                found.append(QJsonObject{{QStringLiteral("port"), c.name},
                                         {QStringLiteral("baud"), gateway ? QJsonValue() : rate},
                                         {QStringLiteral("address"), address}});
                if (!parser.isSet(json))
                    printOut(QStringLiteral("found: port %1, %2, address %3")
                                 .arg(monitor::shownText(c.name), rateText(rate),
                                      QString::number(address)));
            };
            if (!lineRange) {
                progressErr(QStringLiteral("scanning %1 at %2")
                                .arg(monitor::shownText(c.name), rateText(rate)));
                const auto o = sensors.readAddress();
                stopped = o.fault.failure == master::Failure::Stopped;
                if (o.ok())
                    report(*o.value);
                if (o.fault.failure == master::Failure::DeviceGone)
                    break;
                continue;
            }
            for (int address = lineRange->first; address <= lineRange->second; ++address) {
                progressErr(QStringLiteral("scanning %1 at %2, address %3")
                                .arg(monitor::shownText(c.name), rateText(rate),
                                     QString::number(address)));
                const auto o = sensors.readRegister(std::uint8_t(address), 0);
                if (o.ok())
                    report(address);
                stopped = o.fault.failure == master::Failure::Stopped;
                if (stopped || o.fault.failure == master::Failure::DeviceGone)
                    break;
            }
        }
    }
    endProgress();
    // Stopped: what was found so far is still shown, and the exit code says why it ended.
    if (parser.isSet(json)) {
        printOut(QString::fromUtf8(QJsonDocument(QJsonObject{{QStringLiteral("found"), found},
                                                             {QStringLiteral("unopened"), unopened}})
                                       .toJson(QJsonDocument::Compact)));
    } else {
        for (const QJsonValue &u : unopened)
            printErr(QStringLiteral("could not open %1")
                         .arg(monitor::shownText(u[QStringLiteral("reason")].toString())));
        if (stopped)
            printErr(QStringLiteral("scan stopped before every port was tried"));
        else if (found.isEmpty())
            printErr(QStringLiteral("no sensor found"));
    }
    if (stopped)
        return interruptExitCode();
    if (found.isEmpty())
        return kExitNoSoundAnswer;
#ifdef QX_WITH_SERVICE
    if (draft) {
        const QString path = parser.value(writeConfig);
        // One config serves one line.
        if (lines.size() > 1) {
            QStringList seen;
            for (auto it = lines.cbegin(); it != lines.cend(); ++it)
                seen << QStringLiteral("%1 at %2").arg(it.key().first, rateText(it.key().second));
            printErr(QStringLiteral("sensors answered on more than one line (%1); name one with "
                                    "--ports and --bauds; %2 not written")
                         .arg(monitor::shownText(seen.join(QStringLiteral(", "))),
                              monitor::shownText(path)));
            return kExitUsage;
        }
        QList<int> addresses = lines.first();
        std::sort(addresses.begin(), addresses.end());
        addresses.erase(std::unique(addresses.begin(), addresses.end()), addresses.end());
        const QString text = starterConfigText(lines.firstKey().first, lines.firstKey().second,
                                               addresses);
        if (!commitConfig(*draft, path, text))
            return kExitNoSoundAnswer;
        printErr(QStringLiteral("config written to %1; check it with: qx7305t-cli monitor "
                                "--config %1 --check")
                     .arg(monitor::shownText(path)));
    }
#endif
    return kExitDone;
}

} // namespace

Command scanCommand() {
    return {QStringLiteral("scan"),
            QStringLiteral("scan [--ports LIST] [--bauds LIST] [--addresses RANGE] [--timeout MS] "
                           "[--json]")
#ifdef QX_WITH_SERVICE
                + QStringLiteral(" [--write-config FILE]")
#endif
            ,
            QStringLiteral("find sensors on the serial ports"),
            QStringLiteral("Finds sensors: tries each port at each baud rate with the address read "
                           "(one sensor a port), or with --addresses reads register 0 at each "
                           "address. Prints each sensor found, then the ports that could not be "
                           "opened and why. Exit 1 when none is found. A try is repeated only "
                           "when the global --retries is given."),
            0,
            {},
            [](QCommandLineParser &parser) {
                parser.addOptions(
                    {{QStringLiteral("ports"),
                      QStringLiteral("Comma-separated ports (COMn or devices). Default: COM1-COM16 "
                                     "that exist, /dev/ttyUSB*, /dev/ttyACM*, /dev/serial/by-id/*."),
                      QStringLiteral("LIST")},
                     {QStringLiteral("bauds"),
                      QStringLiteral("Comma-separated baud rates. Default: 4800,9600,14400,19200."),
                      QStringLiteral("LIST"), QStringLiteral("4800,9600,14400,19200")},
                     {QStringLiteral("addresses"),
                      QStringLiteral("Read register 0 at each address of RANGE (e.g. 1-35) instead "
                                     "of the address read, for a bus with several sensors."),
                      QStringLiteral("RANGE")},
                     {QStringLiteral("timeout"),
                      QStringLiteral("Timeout of each try, %1 to %2 ms. Default: the global "
                                     "--timeout when given, else %3 (through a gateway %4). "
                                     "Through a Modbus TCP gateway never less than %4: it "
                                     "answers for an absent address only after its own serial "
                                     "timeout, and holds the next request until then.")
                          .arg(kLowestTimeoutMs)
                          .arg(kHighestTimeoutMs)
                          .arg(kScanTimeoutMs)
                          .arg(line::kGatewayTimeoutMs),
                      QStringLiteral("MS")},
                     {QStringLiteral("json"),
                      QStringLiteral("Print one JSON object: found and unopened.")}});
#ifdef QX_WITH_SERVICE
                parser.addOptions(
                    {{QStringLiteral("write-config"),
                      QStringLiteral("Write a monitoring config of the sensors found to FILE, "
                                     "which must not exist: the port as --ports names it (else "
                                     "its by-id link when one leads to it) and the baud rate, "
                                     "one sensor-<address> each at 1000 ms, every key "
                                     "explained. All must answer on one port at one rate. "
                                     "Nothing is written when none is found."),
                      QStringLiteral("FILE")}});
#endif
            },
            runScan};
}

} // namespace cli
