// qx7305t-cli monitor killed with SIGKILL in the middle of its polling, three times over one store,
// while the virtual sensor's three stations change their pH under it. After each kill the file is
// sound, every reply the sensor put on the line whole up to a second before the kill has its row,
// and of the later ones only the very last may lack it (its poll had not ended); no row holds a
// value the sensor did not send, and each sensor's sequence numbers go on across the restarts
// without reuse.
#include "tests/cli/MonitorFixture.h"
#include "tests/support/ReferenceCrc.h"

#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <map>
#include <optional>
#include <vector>

using store::ReadingStore;
using store::StoredReading;

namespace {

constexpr int kAddresses[] = {1, 2, 3};
// What the store may lack after a kill: the replies of the last second before it.
constexpr qint64 kMayBeLostMs = 1000;

struct SentReading {
    qint64 stampMs = 0; // when the test read the sensor's log line: never before it was sent
    int address = 0;
    SensorRecord record;
};

QString recordText(const SensorRecord &r) {
    return QStringLiteral("ph %1 raw %2 temperature %3 coefficient %4")
        .arg(r.phHundredths)
        .arg(r.raw)
        .arg(r.temperatureHundredths)
        .arg(r.coefficientHundredths);
}

bool sameRecord(const SensorRecord &a, const SensorRecord &b) {
    return a.phHundredths == b.phHundredths && a.raw == b.raw &&
           a.temperatureHundredths == b.temperatureHundredths &&
           a.coefficientHundredths == b.coefficientHundredths;
}

// A reading in a reply line of the sensor's log ("tx 01 03 0A ..."). With the sensor's fault
// options off, a reply was sent soundly when the line took all of it (a reply it did not take is
// logged with a note after it) and it is a whole read reply of registers 0-4 with its CRC: a
// master waiting for it had every byte of a frame it must accept.
std::optional<SentReading> soundReading(const QString &line) {
    static const QRegularExpression whole(QStringLiteral("^tx ([0-9A-F]{2}(?: [0-9A-F]{2})*)$"));
    const QRegularExpressionMatch m = whole.match(line);
    if (!m.hasMatch())
        return std::nullopt;
    const QByteArray bytes = QByteArray::fromHex(m.captured(1).toLatin1());
    if (bytes.size() != 15 || quint8(bytes[1]) != 0x03 || quint8(bytes[2]) != 10 ||
        withCrc(bytes.left(13).toHex()) != bytes)
        return std::nullopt;
    const auto reg = [&](int k) {
        return quint16(quint8(bytes[3 + 2 * k]) << 8 | quint8(bytes[4 + 2 * k]));
    };
    SentReading sent;
    sent.address = quint8(bytes[0]);
    sent.record.phHundredths = reg(0);
    sent.record.raw = qint16(reg(1));
    sent.record.temperatureHundredths = qint16(reg(2));
    sent.record.coefficientHundredths = reg(4);
    return sent;
}

} // namespace

class TstMonitorKill : public QObject {
    Q_OBJECT
private slots:
    void killedMonitorKeepsEverySoundReply();

private:
    // Reads the sensor's log lines as they come, stamping each with the test's clock.
    void takeLog();
    // Changes one station's solution, a different pH each time, and lets the monitor poll.
    void stirFor(qint64 ms);
    // Starts the monitor and waits until the sensor has answered each station once since.
    void startMonitor();
    // SIGKILL; returns the test's clock at the moment of the kill.
    qint64 killMonitor();
    QString monitorLog();

    MonitorLine m_line{SimulatorProcess::Log::Frames};
    SimulatorProcess &m_sim = m_line.sim;
    Monitor m_monitor;
    QString m_config;
    QElapsedTimer m_clock;
    qsizetype m_logRead = 0;
    std::vector<SentReading> m_sent; // every sound reply so far, in the order sent
    int m_stirs = 0;
};

void TstMonitorKill::takeLog() {
    const QString log = m_sim.log();
    const qint64 now = m_clock.elapsed();
    qsizetype end;
    while ((end = log.indexOf(QLatin1Char('\n'), m_logRead)) >= 0) {
        if (auto sent = soundReading(log.mid(m_logRead, end - m_logRead))) {
            sent->stampMs = now;
            m_sent.push_back(*sent);
        }
        m_logRead = end + 1;
    }
}

void TstMonitorKill::stirFor(qint64 ms) {
    const qint64 until = m_clock.elapsed() + ms;
    while (m_clock.elapsed() < until) {
        const int address = kAddresses[m_stirs % 3];
        // 2.00 to 11.99, rarely the same value twice in a row for one station.
        const double ph = 2.0 + double((m_stirs * 37 + 11) % 1000) / 100.0;
        ++m_stirs;
        const QString command =
            QStringLiteral("ph %1 %2").arg(address).arg(QString::number(ph, 'f', 2));
        QVERIFY2(m_sim.control(command), qPrintable(m_sim.errorString()));
        QTest::qWait(30);
    }
}

QString TstMonitorKill::monitorLog() {
    return m_monitor.logNow();
}

void TstMonitorKill::startMonitor() {
    QVERIFY2(m_monitor.start(m_config), qPrintable(m_monitor.process.errorString()));
    const size_t before = m_sent.size();
    const bool answered = waitUntil(
        [&] {
            takeLog();
            std::map<int, int> seen;
            for (size_t i = before; i < m_sent.size(); ++i)
                ++seen[m_sent[i].address];
            return seen.size() == std::size(kAddresses) ||
                   m_monitor.process.state() != QProcess::Running;
        },
        20000);
    QVERIFY2(answered && m_monitor.process.state() == QProcess::Running, qPrintable(monitorLog()));
}

qint64 TstMonitorKill::killMonitor() {
    takeLog();
    if (m_monitor.process.state() != QProcess::Running)
        return -1;
    const qint64 killedAt = m_clock.elapsed();
    m_monitor.kill();
    // Whatever the sensor still answered to the dead monitor's last request is read now, before
    // the next monitor starts: two commands make it go round its loop after that request.
    for (const char *settle : {"ph 1 7.00", "ph 1 7.01"}) {
        if (!m_sim.control(QLatin1String(settle)))
            return -1;
    }
    QTest::qWait(100);
    takeLog();
    return killedAt;
}

void TstMonitorKill::killedMonitorKeepsEverySoundReply() {
    m_clock.start();
    // Paced like a 9600-baud line, so a kill often meets a reply on its way.
    const QString started =
        m_line.startSensor({QStringLiteral("--address"), QStringLiteral("1,2,3"),
                            QStringLiteral("--stdin-control"), QStringLiteral("--line-delay")});
    QVERIFY2(started.isEmpty(), qPrintable(started));
    QObject::connect(&m_sim.process(), &QProcess::readyReadStandardError, this,
                     &TstMonitorKill::takeLog);

    // Short intervals, so a kill meets the monitor mid-exchange or mid-write; a timeout long enough
    // that no reply of the live sensor comes too late on a busy machine.
    m_line.storeFile = QStringLiteral("readings.sqlite");
    m_config =
        m_line.writeConfig(QStringLiteral("line.toml"), QStringLiteral("timeout_ms = 3000"), {},
                           {{QStringLiteral("s1"), 1, 100},
                            {QStringLiteral("s2"), 2, 150},
                            {QStringLiteral("s3"), 3, 200}});
    QVERIFY(!m_config.isEmpty());

    std::map<QString, std::vector<StoredReading>> seenRows; // by sensor, over every run so far
    for (const qint64 runMs : {1700, 2600, 3500}) {
        const size_t firstSent = m_sent.size();
        startMonitor();
        if (QTest::currentTestFailed())
            return;
        stirFor(runMs);
        if (QTest::currentTestFailed())
            return;
        QVERIFY2(m_monitor.process.state() == QProcess::Running, qPrintable(monitorLog()));
        const qint64 killedAt = killMonitor();
        QVERIFY2(killedAt >= 0, qPrintable(m_sim.errorString()));
        QCOMPARE(m_monitor.process.exitStatus(), QProcess::CrashExit);
        const QString log = monitorLog();

        QString error;
        const auto store =
            ReadingStore::open(m_line.storePath(), ReadingStore::Mode::ReadOnly, &error);
        QVERIFY2(store, qPrintable(error));
        QCOMPARE(store->integrityCheck(), QStringLiteral("ok"));

        size_t missing = 0; // this run's sound replies without their row
        int missingAddress = 0;
        for (const int address : kAddresses) {
            const QString sensor = QStringLiteral("s%1").arg(address);
            const std::vector<StoredReading> rows = store->rows(sensor);
            std::vector<StoredReading> &seen = seenRows[sensor];
            QVERIFY2(rows.size() >= seen.size(), qPrintable(sensor));
            for (size_t i = 0; i < rows.size(); ++i) {
                QCOMPARE(rows[i].address, address);
                if (i > 0) // one more per row, across the restarts too
                    QCOMPARE(rows[i].seq, rows[i - 1].seq + 1);
                if (i < seen.size()) // a later run leaves the earlier rows as they were
                    QCOMPARE(rows[i].seq, seen[i].seq);
            }

            // This run's replies against this run's rows: the rows hold the replies from the first
            // on, in order, each with the values sent; only a tail sent in the last second before
            // the kill may be missing.
            std::vector<SentReading> sent;
            for (size_t i = firstSent; i < m_sent.size(); ++i) {
                if (m_sent[i].address == address)
                    sent.push_back(m_sent[i]);
            }
            size_t mustHave = 0;
            while (mustHave < sent.size() && sent[mustHave].stampMs <= killedAt - kMayBeLostMs)
                ++mustHave;
            QVERIFY2(mustHave >= 2,
                     qPrintable(QStringLiteral("%1: only %2 replies sent over a second "
                                               "before the kill")
                                    .arg(sensor)
                                    .arg(mustHave)));
            size_t stored = 0;
            for (size_t i = seen.size(); i < rows.size(); ++i) {
                const StoredReading &row = rows[i];
                QVERIFY2(row.record, qPrintable(QStringLiteral("%1 seq %2: error '%3' from a live "
                                                               "sensor\n%4")
                                                    .arg(sensor)
                                                    .arg(row.seq)
                                                    .arg(row.error, log)));
                QVERIFY2(stored < sent.size(),
                         qPrintable(QStringLiteral("%1 seq %2 holds %3, after the last reply sent")
                                        .arg(sensor)
                                        .arg(row.seq)
                                        .arg(recordText(*row.record))));
                QVERIFY2(
                    sameRecord(*row.record, sent[stored].record),
                    qPrintable(QStringLiteral("%1 seq %2 holds %3, the reply sent was %4")
                                   .arg(sensor)
                                   .arg(row.seq)
                                   .arg(recordText(*row.record), recordText(sent[stored].record))));
                ++stored;
            }
            QVERIFY2(
                stored >= mustHave,
                qPrintable(
                    QStringLiteral("%1: %2 rows, but %3 replies were sent over a second "
                                   "before the kill; the first missing: %4")
                        .arg(sensor)
                        .arg(stored)
                        .arg(mustHave)
                        .arg(stored < sent.size() ? recordText(sent[stored].record) : QString())));
            if (stored < sent.size())
                missingAddress = address;
            missing += sent.size() - stored;
            qInfo("run of %lld ms: %s %zu rows of %zu replies, %zu sent over a second before "
                  "the kill",
                  static_cast<long long>(runMs), qPrintable(sensor), stored, sent.size(), mustHave);
            seen = rows;
        }
        // One request at a time, each reply's row committed before the next poll: a kill can only
        // come between the last reply sent and its row.
        qInfo("run of %lld ms: %zu replies without a row", static_cast<long long>(runMs), missing);
        QVERIFY2(missing <= 1,
                 qPrintable(QStringLiteral("%1 replies of this run have no row").arg(missing)));
        // Each sensor's missing replies are the tail of its own (checked above); the one missing
        // reply must be the tail of all: the last the sensor sent.
        QVERIFY2(
            missing == 0 || missingAddress == m_sent.back().address,
            qPrintable(QStringLiteral("a reply of s%1 has no row, but s%2 was answered after it")
                           .arg(missingAddress)
                           .arg(m_sent.back().address)));
    }
    QVERIFY2(m_sim.stop(), qPrintable(m_sim.errorString()));
}

QTEST_GUILESS_MAIN(TstMonitorKill)
#include "tst_monitorkill.moc"
