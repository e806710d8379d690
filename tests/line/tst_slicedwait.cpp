// The line's one wait: it gives its step at most one stop slice and never more than the time left,
// asks the stop check before every step, and says how it ended.
#include "line/SlicedWait.h"

#include <QThread>
#include <QtTest>

class tst_SlicedWait : public QObject {
    Q_OBJECT
private slots:
    void ends_data();
    void ends();
    void sleepEndsAtAStop();
};

void tst_SlicedWait::ends_data() {
    QTest::addColumn<int>("timeoutMs");
    QTest::addColumn<int>("doneAtStep");  // the step that reports done; 0: none
    QTest::addColumn<int>("stopAtCheck"); // the stop check that says stop; 0: none
    QTest::addColumn<int>("end");
    QTest::addColumn<int>("steps");
    QTest::newRow("done") << 5000 << 3 << 0 << int(line::WaitEnd::Done) << 3;
    QTest::newRow("stopped before any step") << 5000 << 0 << 1 << int(line::WaitEnd::Stopped) << 0;
    QTest::newRow("stopped between steps") << 5000 << 0 << 3 << int(line::WaitEnd::Stopped) << 2;
    QTest::newRow("out of time") << 250 << 0 << 0 << int(line::WaitEnd::OutOfTime) << -1;
    QTest::newRow("no time at all") << 0 << 1 << 0 << int(line::WaitEnd::OutOfTime) << 0;
}

void tst_SlicedWait::ends() {
    QFETCH(int, timeoutMs);
    QFETCH(int, doneAtStep);
    QFETCH(int, stopAtCheck);
    QFETCH(int, end);
    QFETCH(int, steps);
    int checks = 0;
    QList<int> slices;
    const line::WaitEnd got = line::waitSliced(
        timeoutMs, [&] { return ++checks == stopAtCheck; },
        [&](int sliceMs) {
            slices.append(sliceMs);
            QThread::msleep(static_cast<unsigned long>(sliceMs));
            return slices.size() == doneAtStep;
        });
    QCOMPARE(int(got), end);
    if (steps >= 0)
        QCOMPARE(slices.size(), steps);
    else
        QVERIFY(slices.size() >= 3); // 250 ms in slices of at most 100 ms
    int total = 0;
    for (const int slice : slices) {
        QVERIFY2(slice >= 1 && slice <= line::kStopSliceMs, qPrintable(QString::number(slice)));
        total += slice;
    }
    // The slices add up to no more than the time given (the last one is what was left).
    QVERIFY2(total <= timeoutMs, qPrintable(QString::number(total)));
}

void tst_SlicedWait::sleepEndsAtAStop() {
    int checks = 0;
    // 10 s asked; the third check stops it, after two slices.
    QVERIFY(!line::sleepUnlessStopped(10'000'000, [&] { return ++checks == 3; }));
    QCOMPARE(checks, 3);
    QVERIFY(line::sleepUnlessStopped(2'000, {}));
}

QTEST_GUILESS_MAIN(tst_SlicedWait)
#include "tst_slicedwait.moc"
