/*
 * Gives the monitor's process tests their helpers. The free functions read the monitor's store
 * read-only and count its readings by whether they were published. Monitor runs the CLI's monitor
 * command as a child process in a prepared environment, tied to the test's lifetime, and collects
 * its stderr into a log that the waits search. MonitorLine writes TOML configs into its temporary
 * folder, pointing at the sensor's link, the store and the broker. Consumer runs mosquitto_sub and
 * matches the seqs it printed against the store rows marked published.
 */
#include "tests/cli/MonitorFixture.h"

#include "tests/support/StaleSerialLocks.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <csignal>

#ifdef __linux__
#include <sys/prctl.h>
#include <unistd.h>
#endif

// Opens the store afresh on every call and discards the open error, so a file the monitor has not
// made yet reads as no rows.
std::vector<store::StoredReading> storedRows(const QString &path, const QString &sensor,
                                               qint64 sinceMs, qint64 untilMs) {
    QString error;
    const auto store =
        store::ReadingStore::open(path, store::ReadingStore::Mode::ReadOnly, &error);
    return store ? store->rows(sensor, sinceMs, untilMs) : std::vector<store::StoredReading>{};
}

// Only rows whose record is set count as readings; the others are skipped.
std::vector<store::StoredReading> readingsOf(const QString &path, const QString &sensor) {
    std::vector<store::StoredReading> readings;
    for (auto &r : storedRows(path, sensor))
        if (r.record)
            readings.push_back(r);
    return readings;
}

qsizetype publishedCount(const QString &path) {
    const auto rows = readingsOf(path);
    return std::count_if(rows.begin(), rows.end(), [](const auto &r) { return r.published; });
}

qsizetype unpublished(const QString &path) {
    const auto rows = readingsOf(path);
    return std::count_if(rows.begin(), rows.end(), [](const auto &r) { return !r.published; });
}

// The emptiness check matters because all_of over no rows would be true, so an empty store would
// pass as fully published.
bool allPublished(const QString &path) {
    const auto rows = readingsOf(path);
    return !rows.empty() &&
           std::all_of(rows.begin(), rows.end(), [](const auto &r) { return r.published; });
}

// WriteOnly truncates an existing file; success needs every byte written, not just a successful
// open.
bool writeTextFile(const QString &path, const QByteArray &bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// Tries each folder under /usr/lib in turn, such as a multiarch folder, and returns the first
// libfaketimeMT.so.1 it finds.
QString fakeTimeLibrary() {
    for (const QString &folder : QDir(QStringLiteral("/usr/lib")).entryList(QDir::Dirs)) {
        const QString lib = QStringLiteral("/usr/lib/%1/faketime/libfaketimeMT.so.1").arg(folder);
        if (QFileInfo::exists(lib))
            return lib;
    }
    return {};
}

Monitor::Monitor(const QString &fakeTime) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Its log as on a terminal, with times, not as the journal takes it.
    env.remove(QStringLiteral("JOURNAL_STREAM"));
    if (!fakeTime.isEmpty()) {
        env.insert(QStringLiteral("LD_PRELOAD"), fakeTimeLibrary());
        env.insert(QStringLiteral("FAKETIME"), fakeTime);
        env.insert(QStringLiteral("FAKETIME_DONT_FAKE_MONOTONIC"), QStringLiteral("1"));
        // libfaketime comes before the sanitizer's runtime in the preload list. The sanitizer's
        // allocator stamps fresh memory with the monotonic clock (for its release to the system);
        // libfaketime's clock looks itself up with dlsym, which allocates, and the allocator
        // deadlocks on itself at start-up (depending on the memory's layout, hence on the path of
        // the program). Without the release the allocator never reads the clock.
        const QString asan = env.value(QStringLiteral("ASAN_OPTIONS"));
        // Existing options are kept and the new ones appended after a colon, so "detect_leaks=0"
        // becomes
        // "detect_leaks=0:verify_asan_link_order=0:allocator_release_to_os_interval_ms=-1".
        env.insert(QStringLiteral("ASAN_OPTIONS"),
                   asan + (asan.isEmpty() ? "" : ":") +
                       "verify_asan_link_order=0:allocator_release_to_os_interval_ms=-1");
    }
    process.setProcessEnvironment(env);
#ifdef __linux__
    // A test that dies, even before the monitor is under way, takes the monitor with it.
    const pid_t test = ::getpid();
    // Runs in the child between fork and exec. If the test had already died before prctl, the
    // parent is no longer the test's pid and the child exits with 127 instead of outliving it.
    process.setChildProcessModifier([test] {
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != test)
            ::_exit(127);
    });
#else
    endWithTheTest(process);
#endif
}

bool Monitor::start(const QString &configPath) {
    // Clearing the log keeps text from a previous run from satisfying a waitForLog in this one.
    log.clear();
    process.start(QStringLiteral(QX_CLI_PATH), {"monitor", "--config", configPath});
    return process.waitForStarted(10000);
}

const QString &Monitor::logNow() {
    // readAllStandardError drains what it returns, so the text must be appended to log or it would
    // be lost.
    log += QString::fromUtf8(process.readAllStandardError());
    return log;
}

// Polls until the needle appears anywhere in this run's log, including text written before the
// call.
bool Monitor::waitForLog(const QString &needle, int timeoutMs) {
    return waitUntil([&] { return logNow().contains(needle); }, timeoutMs);
}

void Monitor::setEnvironment(const QString &name, const QString &value) {
    QProcessEnvironment env = process.processEnvironment();
    env.insert(name, value);
    process.setProcessEnvironment(env);
}

// Sends SIGTERM only while the process runs; a process that has already ended is judged by its
// recorded exit.
bool Monitor::stop(int timeoutMs) {
    if (process.state() != QProcess::NotRunning)
        ::kill(pid_t(process.processId()), SIGTERM);
    return exitedCleanly(timeoutMs);
}

bool Monitor::exitedCleanly(int timeoutMs) {
    // waitForFinished is false for a process already seen to end.
    const bool done = process.state() == QProcess::NotRunning || process.waitForFinished(timeoutMs);
    logNow();
    // A crash or death by signal fails even when the process did finish in time.
    return done && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

bool Monitor::kill() {
    if (process.state() != QProcess::NotRunning)
        ::kill(pid_t(process.processId()), SIGKILL);
    // Reports only whether the process ended; a SIGKILL death is expected here and not checked.
    const bool done = process.state() == QProcess::NotRunning || process.waitForFinished(10000);
    logNow();
    removeStaleSerialLocks(); // the dead monitor's, which no other user could clear
    return done;
}

QString MonitorLine::startSensor(const QStringList &simArguments) {
    if (!dir.isValid())
        return QStringLiteral("no temporary folder");
    // The simulator is asked to create its link at link(), the same path the configs name as the
    // port.
    return sim.start(simArguments, link()) ? QString() : sim.errorString();
}

QString MonitorLine::start(const QString &addresses) {
    if (!broker.start())
        return broker.error();
    return startSensor({QStringLiteral("--address"), addresses});
}

QString MonitorLine::plainUrl() const {
    return QStringLiteral("url = \"mqtt://127.0.0.1:%1\"").arg(broker.port());
}

QString MonitorLine::mqttSection(const QString &keys) {
    return QStringLiteral("[mqtt]\ntopic_prefix = \"%1\"\nclient_id = \"%2\"\n%3\n")
        .arg(kPrefix, kClientId, keys);
}

QString MonitorLine::writeConfig(const QString &name, const QString &lineKeys,
                                 const QString &afterStore, const QList<Station> &stations,
                                 const QString &port) const {
    QString text =
        QStringLiteral("[line]\nport = \"%1\"\n%2\n").arg(port.isEmpty() ? link() : port, lineKeys);
    // With storeInConfig off no [store] section is written, so the monitor must find its store by
    // itself.
    if (storeInConfig)
        text += QStringLiteral("[store]\npath = \"%1\"\n").arg(storePath());
    text += afterStore + QLatin1Char('\n');
    // One [[sensor]] table per station, written in list order.
    for (const Station &s : stations)
        text += QStringLiteral("[[sensor]]\nname = \"%1\"\naddress = %2\ninterval_ms = %3\n")
                    .arg(s.name)
                    .arg(s.address)
                    .arg(s.intervalMs);
    const QString path = dir.filePath(name);
    // An empty path signals a failed write, and callers such as HttpMonitor check for it.
    return writeTextFile(path, text.toUtf8()) ? path : QString();
}

QString MonitorLine::config(const QString &lineKeys, const QString &mqttKeys,
                            const QList<Station> &stations) const {
    return writeConfig(QStringLiteral("line1.toml"), lineKeys,
                       mqttSection(plainUrl() + QLatin1Char('\n') + mqttKeys), stations);
}

Consumer::Consumer() {
    endWithTheTest(process);
}

Consumer::~Consumer() {
    // Killing the subscriber is enough here because its session is not needed after the test.
    process.kill();
    process.waitForFinished(3000);
}

// QoS 1 with -c and the fixed client id "consumer" makes the broker keep a session across pauses.
// -v prints the topic, a space and the payload, which is the shape seqs parses.
QStringList Consumer::arguments(const TestBroker &broker) const {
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

bool Consumer::start(TestBroker &broker) {
    process.start(QStringLiteral("mosquitto_sub"), arguments(broker));
    // Waiting for the broker to log the SUBSCRIBE makes sure no message published after start
    // returns is missed.
    return process.waitForStarted(5000) &&
           broker.waitForLog("Received SUBSCRIBE from consumer", 5000);
}

std::map<QString, std::set<qint64>> Consumer::seqs() {
    // The whole accumulated output is reparsed on every call; the sets absorb repeats such as a
    // QoS 1 redelivery.
    out += process.readAllStandardOutput();
    std::map<QString, std::set<qint64>> received;
    for (const QByteArray &line : out.split('\n')) {
        const int space = line.indexOf(' ');
        if (space <= 0)
            continue;
        // For "plant/line1/tank-a/state {\"seq\":17,...}", section(-2,-2) gives "tank-a", and the
        // text after "\"seq\":" up to the comma gives 17.
        const QString sensor =
            QString::fromUtf8(line.left(space)).section(QLatin1Char('/'), -2, -2);
        const QByteArray payload = line.mid(space + 1);
        const int at = payload.indexOf("\"seq\":");
        if (at >= 0)
            received[sensor].insert(payload.mid(at + 6).split(',').value(0).toLongLong());
    }
    return received;
}

QString Consumer::missing(const QString &storePath) {
    const std::map<QString, std::set<qint64>> received = seqs();
    QString text;
    std::map<QString, int> lost;
    // Every sensor's readings are checked, and lost is ordered by sensor name, so the text reads
    // like "tank-a: 2 missing; " in a stable order.
    for (const store::StoredReading &r : readingsOf(storePath, {}))
        if (r.published && (!received.count(r.sensor) || !received.at(r.sensor).count(r.seq)))
            ++lost[r.sensor];
    for (const auto &[sensor, count] : lost)
        text += QStringLiteral("%1: %2 missing; ").arg(sensor).arg(count);
    return text;
}
