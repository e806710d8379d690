// The live state the status page shows: a day of readings in five-minute buckets, failures
// counted over the last hour only, and each sensor's state as the loop reports it.
#include "status/LiveStatus.h"

#include <QTest>

namespace {

constexpr qint64 kMinute = 60 * 1000;
constexpr qint64 kT0 = 1797000000000; // a bucket's start: a multiple of five minutes

status::LiveStatus twoSensors() {
    return status::LiveStatus({{QStringLiteral("tank-a"), 1}, {QStringLiteral("tank-b"), 2}},
                              {QStringLiteral("/dev/ttyUSB0"), {}, false, false}, {}, kT0);
}

} // namespace

class tst_LiveStatus : public QObject {
    Q_OBJECT
private slots:
    void dayRollupKeepsLeastGreatestAndMeanPerBucket();
    void dayRollupForgetsWhatIsOlderThanADay();
    void failuresCountForAnHourOnly();
    void stateFollowsTheLoop();
};

void tst_LiveStatus::dayRollupKeepsLeastGreatestAndMeanPerBucket() {
    static_assert(kT0 % status::DayRollup::kBucketMs == 0);
    status::DayRollup day;
    day.add(kT0 + 1000, 700, 2500);
    day.add(kT0 + 4 * kMinute, 720, 2400);
    day.add(kT0 + 2 * kMinute, 710, 2600);
    day.add(kT0 + 5 * kMinute, 800, 2000); // the next bucket
    const auto points = day.points(kT0 + 6 * kMinute);
    QCOMPARE(points.size(), std::size_t(2));
    QCOMPARE(points[0].startMs, kT0);
    QCOMPARE(points[0].readings, 3);
    QCOMPARE(points[0].phMin, 700);
    QCOMPARE(points[0].phMax, 720);
    QCOMPARE(points[0].phSum, qint64(2130));
    QCOMPARE(points[0].temperatureMin, 2400);
    QCOMPARE(points[0].temperatureMax, 2600);
    QCOMPARE(points[1].startMs, kT0 + status::DayRollup::kBucketMs);
    QCOMPARE(points[1].readings, 1);
}

void tst_LiveStatus::dayRollupForgetsWhatIsOlderThanADay() {
    status::DayRollup day;
    day.add(kT0, 700, 2500);
    day.add(kT0 + 10 * kMinute, 710, 2500);
    // A day later the first slot is taken anew; the second is out of the window but kept.
    day.add(kT0 + status::DayRollup::kSpanMs, 900, 3000);
    const auto points = day.points(kT0 + status::DayRollup::kSpanMs + 5 * kMinute);
    QCOMPARE(points.size(), std::size_t(2));
    QCOMPARE(points[0].startMs, kT0 + 10 * kMinute);
    QCOMPARE(points[1].startMs, kT0 + status::DayRollup::kSpanMs);
    QCOMPARE(points[1].readings, 1);
    QCOMPARE(points[1].phMin, 900);
    // A reading older than what its slot holds now does not take it back.
    day.add(kT0 + 1000, 100, 100);
    QCOMPARE(day.points(kT0 + status::DayRollup::kSpanMs + 5 * kMinute).back().phMin, 900);
}

void tst_LiveStatus::failuresCountForAnHourOnly() {
    status::LiveStatus live = twoSensors();
    live.polled(0, status::PollResult::Timeout, kT0);
    live.polled(0, status::PollResult::Crc, kT0 + 30 * kMinute);
    live.polled(0, status::PollResult::Gone, kT0 + 31 * kMinute); // the line's, not the sensor's
    live.polled(0, status::PollResult::Ok, kT0 + 31 * kMinute, status::LastReading{kT0, 700, 2500});
    live.polled(1, status::PollResult::Exception, kT0 + 59 * kMinute);

    const auto at = [&](qint64 nowMs) { return live.snapshot(nowMs).sensors; };
    QCOMPARE(at(kT0 + 59 * kMinute)[0].errorsLastHour, 2);
    QCOMPARE(at(kT0 + 59 * kMinute)[1].errorsLastHour, 1);
    QCOMPARE(at(kT0 + 61 * kMinute)[0].errorsLastHour, 1); // the first is over an hour old
    QCOMPARE(at(kT0 + 120 * kMinute)[0].errorsLastHour, 0);
    // The polls by result stay, whatever their age.
    const auto polls = at(kT0 + 120 * kMinute)[0].polls;
    QCOMPARE(polls[std::size_t(status::PollResult::Timeout)], qint64(1));
    QCOMPARE(polls[std::size_t(status::PollResult::Crc)], qint64(1));
    QCOMPARE(polls[std::size_t(status::PollResult::Gone)], qint64(1));
    QCOMPARE(polls[std::size_t(status::PollResult::Ok)], qint64(1));
}

void tst_LiveStatus::stateFollowsTheLoop() {
    status::LiveStatus live = twoSensors();
    QCOMPARE(live.snapshot(kT0).sensors[0].state, status::SensorState::NeverAnswered);
    live.polled(0, status::PollResult::Ok, kT0, status::LastReading{kT0, 742, 2510});
    live.availabilityChanged(*live.indexOf(QStringLiteral("tank-b")), false);
    live.lineChanged(true, QStringLiteral("/dev/ttyUSB1"));
    const status::Snapshot s = live.snapshot(kT0);
    QCOMPARE(s.sensors[0].state, status::SensorState::Answering);
    QCOMPARE(s.sensors[0].last->phHundredths, 742);
    // Offline before it ever answered: "never answered" says more.
    QCOMPARE(s.sensors[1].state, status::SensorState::NeverAnswered);
    QVERIFY(!s.sensors[1].last);
    QVERIFY(s.line.open);
    QCOMPARE(s.line.device, QStringLiteral("/dev/ttyUSB1"));
    QVERIFY(!live.indexOf(QStringLiteral("nobody")));
    // Answered once, then failing: offline, with the failed polls since its last answer.
    for (int k = 0; k < 3; ++k)
        live.polled(0, status::PollResult::Timeout, kT0 + k);
    live.availabilityChanged(0, false);
    QCOMPARE(live.snapshot(kT0).sensors[0].state, status::SensorState::Offline);
    QCOMPARE(live.snapshot(kT0).sensors[0].failuresInRow, 3);
    live.polled(0, status::PollResult::Ok, kT0 + 5, status::LastReading{kT0 + 5, 742, 2510});
    live.availabilityChanged(0, true);
    QCOMPARE(live.snapshot(kT0).sensors[0].state, status::SensorState::Answering);
    QCOMPARE(live.snapshot(kT0).sensors[0].failuresInRow, 0);
    // A seeded reading older than the live one does not hide it.
    live.seed(0, {kT0 - kMinute, 600, 2000, false});
    QCOMPARE(live.snapshot(kT0).sensors[0].last->phHundredths, 742);
}

QTEST_GUILESS_MAIN(tst_LiveStatus)
#include "tst_livestatus.moc"
