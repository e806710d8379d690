// The polling order of several sensors on one line, in virtual time: the scripted line moves a
// clock on by the exchange or the timeout, and the test sleeps by moving it as the scheduler
// says. Hours of polling take milliseconds, and every poll time is an exact number.
#include "monitor/Scheduler.h"
#include "tests/master/ScriptedTransport.h"

#include <QTest>
#include <algorithm>
#include <functional>
#include <map>

namespace {

constexpr qint64 kExchangeMs = 20; // request and reply of a sensor that answers
constexpr qint64 kHourMs = 3600000;

using SensorList = QList<QPair<int, qint64>>; // address and interval, in list order

class VirtualClock : public monitor::Clock {
public:
    qint64 now = 0;
    qint64 nowMs() const override { return now; }
};

// Registers 0-4 of station s: pH 7.00 + s hundredths, raw s, 25.00 degrees, coefficient 1.00.
QByteArray recordReply(int station) {
    return withCrc(QString::asprintf("%02X030A%04X%04X%04X0000%04X", station, 700 + station,
                                     station, 2500, 100)
                       .toLatin1());
}

// Several sensors on one line. Each frame goes to the station in its first byte; a station that
// answers at that moment replies within kExchangeMs, a silent one lets the whole timeout pass.
class BusLine : public ScriptedTransport {
public:
    struct Frame {
        int station;
        qint64 atMs;
    };

    BusLine(VirtualClock &clock, int timeoutMs) : m_clock(clock), m_timeoutMs(timeoutMs) {}

    std::function<bool(int station, qint64 atMs)> answers = [](int, qint64) { return true; };
    QList<Frame> frames;

    QList<qint64> framesTo(int station) const {
        QList<qint64> times;
        for (const Frame &f : frames)
            if (f.station == station)
                times.append(f.atMs);
        return times;
    }

    line::LineStatus send(const line::Frame &frame) override {
        const line::LineStatus status = ScriptedTransport::send(frame);
        if (status != line::LineStatus::Ok)
            return status;
        frames.append({frame[0], m_clock.now});
        if (answers(frame[0], m_clock.now))
            script.append(arrive(recordReply(frame[0])));
        return status;
    }

    // The configured timeout, not the one asked for: the master subtracts the real time spent
    // since the send, which would make virtual times drift by a millisecond now and then.
    line::Received receive(int timeoutMs, std::size_t missing) override {
        m_clock.now += script.isEmpty() ? m_timeoutMs : kExchangeMs;
        return ScriptedTransport::receive(timeoutMs, missing);
    }

private:
    VirtualClock &m_clock;
    int m_timeoutMs;
};

struct Bench {
    explicit Bench(master::Timing timing = {300, 1})
        : line(clock, timing.timeoutMs), master(line, timing) {}
    VirtualClock clock;
    BusLine line;
    master::SensorMaster master;
};

struct Run {
    QList<monitor::Event> events;
    int idleWakes = 0; // a poll asked for after the told wait found no sensor due
};

// Sleeps as long as the scheduler says, polls, and again, until `endMs`.
void runUntil(monitor::Scheduler &scheduler, VirtualClock &clock, qint64 endMs, Run &run) {
    for (;;) {
        const qint64 wait = scheduler.msUntilDue();
        if (wait < 0 || clock.now + wait >= endMs) {
            clock.now = std::max(clock.now, endMs);
            return;
        }
        clock.now += wait;
        const std::vector<monitor::Event> events = scheduler.pollNext();
        if (events.empty()) { // a wait told too short: stop rather than spin
            ++run.idleWakes;
            return;
        }
        for (const monitor::Event &e : events)
            run.events.append(e);
    }
}

// When each poll of one sensor began.
QList<qint64> pollTimes(const Run &run, std::size_t sensor) {
    QList<qint64> times;
    for (const monitor::Event &e : run.events)
        if (e.sensor == sensor &&
            (e.kind == monitor::EventKind::Reading || e.kind == monitor::EventKind::Failure))
            times.append(e.atMs);
    return times;
}

QString joined(const QList<qint64> &times) {
    QStringList parts;
    for (const qint64 t : times)
        parts << QString::number(t);
    return parts.join(QLatin1Char(' '));
}

// "offline@2000 after 3 back@184000": the state changes, in order.
QString transitions(const Run &run) {
    QStringList parts;
    for (const monitor::Event &e : run.events) {
        if (e.kind == monitor::EventKind::WentOffline)
            parts << QStringLiteral("offline@%1 after %2").arg(e.atMs).arg(e.failuresInRow);
        else if (e.kind == monitor::EventKind::CameBack)
            parts << QStringLiteral("back@%1").arg(e.atMs);
    }
    return parts.join(QLatin1Char(' '));
}

std::vector<monitor::Sensor> sensorsOf(const SensorList &addressAndInterval) {
    std::vector<monitor::Sensor> sensors;
    for (const auto &[address, interval] : addressAndInterval)
        sensors.push_back(
            {QStringLiteral("tank-%1").arg(address), std::uint8_t(address), interval});
    return sensors;
}

} // namespace

class tst_Scheduler : public QObject {
    Q_OBJECT

private slots:
    void intervalsKeptOverAnHour();
    void mostOverdueFirst_data();
    void mostOverdueFirst();
    void backoffAndReturn_data();
    void backoffAndReturn();
    void deadSensorAmongLive();
    void thirtySensors();
    void lostPortIsNotTheSensorsFault();
};

// Three sensors that always answer: each is polled in every slot of its grid for an hour, late
// only by the exchanges of those before it in the list that share the slot, and the line is
// idle in between (one request per poll, no wake-up without a poll).
void tst_Scheduler::intervalsKeptOverAnHour() {
    Bench bench;
    monitor::Scheduler scheduler(bench.master, bench.clock,
                                 sensorsOf({{1, 1000}, {2, 2500}, {3, 7000}}), 3);
    Run run;
    runUntil(scheduler, bench.clock, kHourMs, run);

    QCOMPARE(run.idleWakes, 0);
    QCOMPARE(run.events.size(), bench.line.frames.size());
    const qint64 intervals[] = {1000, 2500, 7000};
    const int expectedPolls[] = {3600, 1440, 515}; // slots 0, interval, ... before the hour
    const qint64 mostLate[] = {0, kExchangeMs, 2 * kExchangeMs};
    for (std::size_t s = 0; s < 3; ++s) {
        const QList<qint64> times = pollTimes(run, s);
        QCOMPARE(times.size(), expectedPolls[s]);
        for (int k = 0; k < times.size(); ++k) {
            const qint64 late = times[k] - k * intervals[s];
            if (late < 0 || late > mostLate[s])
                QFAIL(qPrintable(QStringLiteral("sensor %1, poll %2 at %3 ms: %4 ms late")
                                     .arg(s)
                                     .arg(k)
                                     .arg(times[k])
                                     .arg(late)));
        }
    }
    // Every reading belongs to the sensor it is reported for.
    for (const monitor::Event &e : run.events) {
        QCOMPARE(e.kind, monitor::EventKind::Reading);
        const int address = scheduler.sensors()[e.sensor].address;
        QCOMPARE(e.record.phHundredths, 700 + address);
        QCOMPARE(e.record.raw, address);
    }
}

// Each row: the sensors in list order (station 9 never answers, with a 2000 ms timeout and no
// retries, so it holds the line while the others fall due), and the polls as station@time.
void tst_Scheduler::mostOverdueFirst_data() {
    QTest::addColumn<SensorList>("sensors");
    QTest::addColumn<qint64>("until");
    QTest::addColumn<QString>("polls");

    // After the long wait station 1 (due at 100) goes before station 2 (due at 1000), although
    // station 2 comes first in the list and was polled longer ago.
    QTest::newRow("due longer ago before first in list")
        << SensorList{{2, 1000}, {1, 100}, {9, 100000}} << qint64(2101)
        << "2@0 1@20 9@40 1@2040 2@2060 1@2100";
    // Station 2 (due at 0) goes before station 1 (due at 300), although station 1 has the
    // shorter interval and comes first in the list.
    QTest::newRow("due longer ago before shorter interval")
        << SensorList{{1, 300}, {9, 100000}, {2, 1000}} << qint64(2101)
        << "1@0 9@20 2@2020 1@2040 1@2100";
}

void tst_Scheduler::mostOverdueFirst() {
    QFETCH(SensorList, sensors);
    QFETCH(qint64, until);
    QFETCH(QString, polls);

    Bench bench({2000, 0});
    bench.line.answers = [](int station, qint64) { return station != 9; };
    monitor::Scheduler scheduler(bench.master, bench.clock, sensorsOf(sensors), 3);
    Run run;
    runUntil(scheduler, bench.clock, until, run);

    QStringList seen;
    for (const BusLine::Frame &f : bench.line.frames)
        seen << QStringLiteral("%1@%2").arg(f.station).arg(f.atMs);
    QCOMPARE(seen.join(QLatin1Char(' ')), polls);
    QCOMPARE(run.idleWakes, 0);
}

// One sensor at station 1, timeout 300 ms with one retry, silent in the windows [from, until) of
// `silent`: the requests it is sent (a retry 300 ms after its request) and its state changes.
void tst_Scheduler::backoffAndReturn_data() {
    QTest::addColumn<qint64>("interval");
    QTest::addColumn<int>("offlineAfter");
    QTest::addColumn<QList<qint64>>("silent");
    QTest::addColumn<qint64>("until");
    QTest::addColumn<QString>("requests");
    QTest::addColumn<QString>("changes");

    // Offline at the third failed poll; then single requests after 2, 4, 8, 16, 32 s and every
    // 60 s, until the first answer puts it back on its 1 s grid, with its retry again.
    QTest::newRow("doubling to 60 s, back at the first answer")
        << qint64(1000) << 3 << QList<qint64>{0, 150000, 186000, 186500} << qint64(187001)
        << "0 300 1000 1300 2000 2300 4000 8000 16000 32000 64000 124000 184000 185000 186000 "
           "186300 187000"
        << "offline@2000 after 3 back@184000";
    QTest::newRow("offline at the first failure")
        << qint64(1000) << 1 << QList<qint64>{0, 5000} << qint64(7001) << "0 300 2000 6000 7000"
        << "offline@0 after 1 back@6000";
    // Two failures, an answer, two failures: never three in a row.
    QTest::newRow("failures counted in a row, not in all")
        << qint64(1000) << 3 << QList<qint64>{0, 1500, 2500, 4500} << qint64(5001)
        << "0 300 1000 1300 2000 3000 3300 4000 4300 5000"
        << "";
    // Longer than the 60 s cap: tried at its own interval, not more often.
    QTest::newRow("interval above 60 s kept while offline")
        << qint64(90000) << 2 << QList<qint64>{0, 200000} << qint64(360001)
        << "0 300 90000 90300 180000 270000 360000"
        << "offline@90000 after 2 back@270000";
}

void tst_Scheduler::backoffAndReturn() {
    QFETCH(qint64, interval);
    QFETCH(int, offlineAfter);
    QFETCH(QList<qint64>, silent);
    QFETCH(qint64, until);
    QFETCH(QString, requests);
    QFETCH(QString, changes);

    Bench bench;
    bench.line.answers = [silent](int, qint64 at) {
        for (int k = 0; k + 1 < silent.size(); k += 2)
            if (at >= silent[k] && at < silent[k + 1])
                return false;
        return true;
    };
    monitor::Scheduler scheduler(bench.master, bench.clock, sensorsOf({{1, interval}}),
                                 offlineAfter);
    Run run;
    runUntil(scheduler, bench.clock, until, run);

    QCOMPARE(joined(bench.line.framesTo(1)), requests);
    QCOMPARE(transitions(run), changes);
    QCOMPARE(run.idleWakes, 0);
    QVERIFY(!scheduler.isOffline(0));
}

// Station 9 is dead and first in the list, so a live sensor sharing its slot waits for it.
// Before it goes offline a poll of it costs two timeouts (600 ms), afterwards one (300 ms) per
// try: no live poll is later than that plus the two other live exchanges, none is skipped, and
// the dead one is asked only 69 times in the hour.
void tst_Scheduler::deadSensorAmongLive() {
    Bench bench;
    bench.line.answers = [](int station, qint64) { return station != 9; };
    monitor::Scheduler scheduler(bench.master, bench.clock,
                                 sensorsOf({{9, 1000}, {1, 1000}, {2, 1500}, {3, 700}}), 3);
    Run run;
    runUntil(scheduler, bench.clock, kHourMs, run);

    QCOMPARE(transitions(run), QStringLiteral("offline@2000 after 3"));
    // Three polls of two requests, then tries at 4, 8, 16, 32, 64 s and every 60 s from 124 s:
    // 3 * 2 + 5 + 58 requests.
    QCOMPARE(bench.line.framesTo(9).size(), 69);

    const qint64 offlineFrom = 2000 + 600; // the end of the poll that took it offline
    const qint64 intervals[] = {0, 1000, 1500, 700};
    for (std::size_t s = 1; s < 4; ++s) {
        const QList<qint64> times = pollTimes(run, s);
        QCOMPARE(times.size(), int((kHourMs + intervals[s] - 1) / intervals[s]));
        for (int k = 0; k < times.size(); ++k) {
            const qint64 slot = k * intervals[s];
            const qint64 deadPoll = slot < offlineFrom ? 600 : 300;
            const qint64 late = times[k] - slot;
            if (late < 0 || late > deadPoll + 2 * kExchangeMs)
                QFAIL(qPrintable(QStringLiteral("station %1, slot %2 ms polled at %3 ms")
                                     .arg(scheduler.sensors()[s].address)
                                     .arg(slot)
                                     .arg(times[k])));
        }
    }
    for (const monitor::Event &e : run.events)
        if (e.sensor != 0)
            QCOMPARE(e.kind, monitor::EventKind::Reading);
}

// Thirty sensors at intervals of 4.1 to 8.1 s, all different, three of them dead. Every live one is
// polled in each of its slots for an hour, and no live sensor ever goes before another that was due
// earlier (or equally early and before it in the list): the order is checked against the grid the
// test keeps itself.
void tst_Scheduler::thirtySensors() {
    Bench bench;
    const QList<int> dead{6, 13, 20};
    bench.line.answers = [&](int station, qint64) { return !dead.contains(station); };
    QList<QPair<int, qint64>> list;
    for (int address = 1; address <= 30; ++address)
        list.append({address, 4000 + 137 * address});
    monitor::Scheduler scheduler(bench.master, bench.clock, sensorsOf(list), 3);
    Run run;
    runUntil(scheduler, bench.clock, kHourMs, run);
    QCOMPARE(run.idleWakes, 0);

    std::map<std::size_t, int> slotTaken; // live sensor -> slots polled so far
    auto slotOf = [&](std::size_t s) { return slotTaken[s] * list[int(s)].second; };
    for (const monitor::Event &e : run.events) {
        const int address = list[int(e.sensor)].first;
        if (dead.contains(address) || e.kind == monitor::EventKind::CameBack)
            continue;
        QCOMPARE(e.kind, monitor::EventKind::Reading);
        const qint64 slot = slotOf(e.sensor);
        // Never late by more than every other sensor's poll: 26 exchanges and three dead polls
        // of two timeouts.
        QVERIFY2(e.atMs >= slot && e.atMs - slot <= 26 * kExchangeMs + 3 * 600,
                 qPrintable(QStringLiteral("station %1, slot %2 polled at %3")
                                .arg(address)
                                .arg(slot)
                                .arg(e.atMs)));
        for (std::size_t other = 0; other < std::size_t(list.size()); ++other) {
            if (other == e.sensor || dead.contains(list[int(other)].first))
                continue;
            const qint64 otherSlot = slotOf(other);
            const bool waitingLonger = otherSlot < slot || (otherSlot == slot && other < e.sensor);
            QVERIFY2(!(waitingLonger && otherSlot <= e.atMs),
                     qPrintable(QStringLiteral("station %1 (slot %2) polled at %3 before station "
                                               "%4 (slot %5)")
                                    .arg(address)
                                    .arg(slot)
                                    .arg(e.atMs)
                                    .arg(list[int(other)].first)
                                    .arg(otherSlot)));
        }
        ++slotTaken[e.sensor];
    }
    for (std::size_t s = 0; s < std::size_t(list.size()); ++s) {
        if (dead.contains(list[int(s)].first))
            continue;
        const qint64 interval = list[int(s)].second;
        QCOMPARE(slotTaken[s], int((kHourMs + interval - 1) / interval));
    }
    // Each dead one went offline at its third poll and stayed so; nothing else changed state.
    for (const int address : dead) {
        const std::size_t s = std::size_t(address - 1);
        QList<qint64> offline;
        for (const monitor::Event &e : run.events) {
            QVERIFY(e.kind != monitor::EventKind::CameBack);
            if (e.kind == monitor::EventKind::WentOffline) {
                QVERIFY(dead.contains(list[int(e.sensor)].first));
                if (e.sensor == s)
                    offline.append(e.atMs);
            }
        }
        QCOMPARE(offline, pollTimes(run, s).mid(2, 1));
        QVERIFY(scheduler.isOffline(s));
    }
}

// A port that vanishes is the line's failure, not the sensor's: polls report it, keep to the
// grid, and the sensor neither goes offline (here after a single failure) nor counts them.
void tst_Scheduler::lostPortIsNotTheSensorsFault() {
    Bench bench;
    bench.line.script = {goneAtSend()};
    monitor::Scheduler scheduler(bench.master, bench.clock, sensorsOf({{1, 1000}}), 1);
    Run run;
    runUntil(scheduler, bench.clock, 4001, run);

    QCOMPARE(joined(pollTimes(run, 0)), QStringLiteral("0 1000 2000 3000 4000"));
    for (const monitor::Event &e : run.events) {
        QCOMPARE(e.kind, monitor::EventKind::Failure);
        QCOMPARE(e.fault.failure, master::Failure::DeviceGone);
        QCOMPARE(e.failuresInRow, 0);
    }
    QVERIFY(!scheduler.isOffline(0));

    bench.line.goneForGood = false; // the port is back
    runUntil(scheduler, bench.clock, 5001, run);
    QCOMPARE(run.events.last().kind, monitor::EventKind::Reading);
    QCOMPARE(run.events.last().atMs, qint64(5000));
}

QTEST_GUILESS_MAIN(tst_Scheduler)
#include "tst_scheduler.moc"
