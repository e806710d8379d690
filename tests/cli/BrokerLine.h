#pragma once
// The monitor run as the real program against the virtual sensor behind a link and Debian's
// mosquitto on a free loopback port, with its config and store in a folder of the test's own:
// the fixture of the tests of the monitor's broker connection.
#include "monitor/ReadingStore.h"
#include "tests/cli/CliHarness.h"
#include "tests/mqtt/TestBroker.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <map>
#include <set>
#include <vector>

inline const QString kPrefix = QStringLiteral("plant/line1");
inline const QString kClientId = QStringLiteral("qx-stall-line1");

struct Station {
    QString name;
    int address;
    int intervalMs;
};

inline std::vector<monitor::StoredReading> storedRows(const QString &path, const QString &sensor) {
    QString error;
    const auto store =
        monitor::ReadingStore::open(path, monitor::ReadingStore::Mode::ReadOnly, &error);
    return store ? store->rows(sensor) : std::vector<monitor::StoredReading>{};
}

inline std::vector<monitor::StoredReading> readingsOf(const QString &path, const QString &sensor) {
    std::vector<monitor::StoredReading> readings;
    for (auto &r : storedRows(path, sensor))
        if (r.record)
            readings.push_back(r);
    return readings;
}

inline qsizetype unpublished(const QString &path) {
    const auto rows = readingsOf(path, {});
    return std::count_if(rows.begin(), rows.end(), [](const auto &r) { return !r.published; });
}

inline QString writeConfig(const QTemporaryDir &dir, const QString &lineKeys,
                           const QString &mqttKeys, const QList<Station> &stations) {
    QString text = QStringLiteral("[line]\n%1\n[store]\npath = \"%2\"\n[mqtt]\ntopic_prefix = "
                                  "\"%3\"\nclient_id = \"%4\"\n%5\n")
                       .arg(lineKeys, dir.filePath(QStringLiteral("line1.sqlite")), kPrefix,
                            kClientId, mqttKeys);
    for (const Station &s : stations)
        text += QStringLiteral("[[sensor]]\nname = \"%1\"\naddress = %2\ninterval_ms = %3\n")
                    .arg(s.name)
                    .arg(s.address)
                    .arg(s.intervalMs);
    const QString path = dir.filePath(QStringLiteral("line1.toml"));
    QFile f(path);
    const QByteArray bytes = text.toUtf8();
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        return {};
    return path;
}

// The monitor as a child process, its log kept.
struct Monitor {
    QProcess process;
    QString log;
    Monitor() {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("JOURNAL_STREAM"));
        process.setProcessEnvironment(env);
        endWithTheTest(process);
    }
    bool start(const QString &configPath) {
        process.start(QStringLiteral(QX_CLI_PATH), {"monitor", "--config", configPath});
        return process.waitForStarted(10000);
    }
    const QString &logNow() {
        log += QString::fromUtf8(process.readAllStandardError());
        return log;
    }
    bool exitedCleanly(int timeoutMs) {
        // waitForFinished is false for a process already seen to end.
        const bool done =
            process.state() == QProcess::NotRunning || process.waitForFinished(timeoutMs);
        logNow();
        return done && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    }
};

// Debian's broker on a free loopback port and the virtual sensor behind a link, both in a folder
// of the test's own, where the monitor's config and store go too.
struct BrokerLine {
    TestBroker broker;
    QTemporaryDir dir;
    SimulatorProcess sim{SimulatorProcess::Log::Forwarded};

    QString link() const { return dir.filePath(QStringLiteral("by-id-link")); }
    QString storePath() const { return dir.filePath(QStringLiteral("line1.sqlite")); }
    // Empty once the broker and the sensor serving these addresses run, else why not.
    QString start(const QString &addresses) {
        if (!broker.start())
            return broker.error();
        if (!dir.isValid())
            return QStringLiteral("no temporary folder");
        if (!sim.start({QStringLiteral("--address"), addresses}, link()))
            return sim.errorString();
        return {};
    }
    // The config: the line on the link with lineKeys, the broker's url with mqttKeys.
    QString config(const QString &lineKeys, const QString &mqttKeys,
                   const QList<Station> &stations) const {
        return writeConfig(
            dir, QStringLiteral("port = \"%1\"\n%2").arg(link(), lineKeys),
            QStringLiteral("url = \"mqtt://127.0.0.1:%1\"\n%2").arg(broker.port()).arg(mqttKeys),
            stations);
    }
};

// A consumer of the state topics with a session the broker keeps while it is away or paused
// (clean session off, QoS 1): mosquitto_sub -c, its output read as it comes.
struct Consumer {
    QProcess process;
    QByteArray out;

    Consumer() { endWithTheTest(process); }
    ~Consumer() {
        process.kill();
        process.waitForFinished(3000);
    }
    QStringList arguments(const TestBroker &broker) const {
        return {QStringLiteral("-h"),
                QStringLiteral("127.0.0.1"),
                QStringLiteral("-p"),
                QString::number(broker.port()),
                QStringLiteral("-q"),
                QStringLiteral("1"),
                QStringLiteral("-c"),
                QStringLiteral("-i"),
                QStringLiteral("consumer"),
                QStringLiteral("-t"),
                kPrefix + QStringLiteral("/+/state"),
                QStringLiteral("-v")};
    }
    // Subscribes, so that the broker keeps what comes from now on even while it is not running.
    bool start(TestBroker &broker) {
        process.start(QStringLiteral("mosquitto_sub"), arguments(broker));
        return process.waitForStarted(5000) &&
               broker.waitForLog("Received SUBSCRIBE from consumer", 5000);
    }
    // Per sensor, the seqs received, each once.
    std::map<QString, std::set<qint64>> seqs() {
        out += process.readAllStandardOutput();
        std::map<QString, std::set<qint64>> received;
        for (const QByteArray &line : out.split('\n')) {
            const int space = line.indexOf(' ');
            if (space <= 0)
                continue;
            const QString sensor =
                QString::fromUtf8(line.left(space)).section(QLatin1Char('/'), -2, -2);
            const QByteArray payload = line.mid(space + 1);
            const int at = payload.indexOf("\"seq\":");
            if (at >= 0)
                received[sensor].insert(payload.mid(at + 6).split(',').value(0).toLongLong());
        }
        return received;
    }
    // Empty when every reading the store marks published was received, else how many of each
    // sensor's are missing.
    QString missing(const QString &storePath) {
        const std::map<QString, std::set<qint64>> received = seqs();
        QString text;
        std::map<QString, int> lost;
        for (const monitor::StoredReading &r : readingsOf(storePath, {}))
            if (r.published && (!received.count(r.sensor) || !received.at(r.sensor).count(r.seq)))
                ++lost[r.sensor];
        for (const auto &[sensor, count] : lost)
            text += QStringLiteral("%1: %2 missing; ").arg(sensor).arg(count);
        return text;
    }
};
