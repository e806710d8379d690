#pragma once
// The monitor run as the real program against the virtual sensor behind a link, with its config
// and store in a folder of the test's own, and Debian's mosquitto on a free loopback port for the
// tests that publish: the one fixture of the monitor's process tests. Every wait is bounded and
// ends as soon as its condition holds.
#include "store/ReadingStore.h"
#include "tests/cli/CliHarness.h"
#include "tests/mqtt/TestBroker.h"

#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <limits>
#include <map>
#include <set>
#include <vector>

inline const QString kPrefix = QStringLiteral("plant/line1");
inline const QString kClientId = QStringLiteral("qx-test-line1");

struct Station {
    QString name;
    int address;
    int intervalMs;
};

// A store's rows (all sensors' when sensor is empty), read only; none until the monitor has made
// the file and its tables.
std::vector<store::StoredReading> storedRows(const QString &path, const QString &sensor = {},
                                               qint64 sinceMs = 0,
                                               qint64 untilMs = std::numeric_limits<qint64>::max());
// The rows with values among them.
std::vector<store::StoredReading> readingsOf(const QString &path, const QString &sensor = {});
qsizetype publishedCount(const QString &path);
qsizetype unpublished(const QString &path);
// True when the store holds readings and the broker acknowledged every one.
bool allPublished(const QString &path);

bool writeTextFile(const QString &path, const QByteArray &bytes);

// libfaketime of Debian's faketime, for a monitor with a wrong wall clock; empty when missing.
QString fakeTimeLibrary();

// The monitor as a child process, its log kept; it ends when the test does, however it ends.
class Monitor {
public:
    // With fakeTime (libfaketime's FAKETIME) its wall clock is that; its monotonic clock stays
    // true.
    explicit Monitor(const QString &fakeTime = {});
    // Starts `monitor --config configPath`, with a log of this run only.
    bool start(const QString &configPath);
    // The log so far, with what the monitor wrote since the last call.
    const QString &logNow();
    bool waitForLog(const QString &needle, int timeoutMs = 20000);
    // An environment variable for the runs to come, e.g. a service manager's STATE_DIRECTORY.
    void setEnvironment(const QString &name, const QString &value);
    // SIGTERM; true when it then ended with exit 0 within timeoutMs.
    bool stop(int timeoutMs = 15000);
    // True when it ended (within timeoutMs) with exit 0.
    bool exitedCleanly(int timeoutMs);
    // SIGKILL, and its serial lock cleared as a service manager's next start would find it.
    bool kill();

    QProcess process;
    QString log;
};

// The virtual sensor behind a link, and a broker the test starts when it publishes, all in a
// folder of the test's own where the monitor's configs and store go too.
struct MonitorLine {
    TestBroker broker;
    QTemporaryDir dir;
    SimulatorProcess sim;

    // The sensor's log forwarded to the test's, or kept as frames for the test to read.
    explicit MonitorLine(SimulatorProcess::Log log = SimulatorProcess::Log::Forwarded) : sim(log) {}
    // The store's path inside the folder: a service's state folder is "state/line1.sqlite".
    QString storeFile = QStringLiteral("line1.sqlite");
    // Off: configs without [store], for a monitor that finds its store in its state folder.
    bool storeInConfig = true;

    QString link() const { return dir.filePath(QStringLiteral("by-id-link")); }
    QString storePath() const { return dir.filePath(storeFile); }
    // Empty once the sensor runs with simArguments (its addresses and faults), else why not.
    QString startSensor(const QStringList &simArguments);
    // Empty once the broker and the sensor serving these addresses run, else why not.
    QString start(const QString &addresses);

    // The url of the broker on its loopback port, as a config's line.
    QString plainUrl() const;
    // An [mqtt] section: the test's prefix and client id, then keys.
    static QString mqttSection(const QString &keys);
    // A config file called name: [line] on port (the link when empty) with lineKeys, [store] at
    // storePath() followed by afterStore (store keys, further sections), then the stations.
    QString writeConfig(const QString &name, const QString &lineKeys, const QString &afterStore,
                        const QList<Station> &stations, const QString &port = {}) const;
    // line1.toml: the line with lineKeys, the broker's url with mqttKeys.
    QString config(const QString &lineKeys, const QString &mqttKeys,
                   const QList<Station> &stations) const;
};

// A consumer of the state topics with a session the broker keeps while it is away or paused
// (clean session off, QoS 1): mosquitto_sub -c, its output read as it comes.
struct Consumer {
    QProcess process;
    QByteArray out;

    Consumer();
    ~Consumer();
    QStringList arguments(const TestBroker &broker) const;
    // Subscribes, so that the broker keeps what comes from now on even while it is not running.
    bool start(TestBroker &broker);
    // Per sensor, the seqs received, each once.
    std::map<QString, std::set<qint64>> seqs();
    // Empty when every reading the store marks published was received, else how many of each
    // sensor's are missing.
    QString missing(const QString &storePath);
};
