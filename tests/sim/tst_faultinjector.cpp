/*
 * Checks sim::FaultInjector, built from SimFaults in the order corrupt, drop, noise, plus a seed.
 * For each reply, dropReply says whether to drop it, corruptReply alters the reply in place and
 * returns whether it did, and strayBytes returns extra bytes that are non-empty on a noise hit.
 * The tests count these decisions over many trials against the set fractions, pin the shape of a
 * corruption and of the stray bytes, and check that a seed replays the same run.
 */
#include "sim/FaultInjector.h"

#include <QtTest>

class TestFaultInjector : public QObject {
    Q_OBJECT
private slots:
    void rates_data();
    void rates();
    void corruptionFlipsOneByte();
    void strayBytesAreAFew();
    void seedRepeatsRun();
};

// Each fault must hit its own fraction and only its own: a swapped field would show here.
void TestFaultInjector::rates_data() {
    QTest::addColumn<double>("corrupt");
    QTest::addColumn<double>("drop");
    QTest::addColumn<double>("noise");

    QTest::newRow("none") << 0.0 << 0.0 << 0.0;
    QTest::newRow("all") << 1.0 << 1.0 << 1.0;
    QTest::newRow("drop only") << 0.0 << 1.0 << 0.0;
    QTest::newRow("corrupt only") << 1.0 << 0.0 << 0.0;
    QTest::newRow("noise only") << 0.0 << 0.0 << 1.0;
    QTest::newRow("mixed fractions") << 0.1 << 0.3 << 0.6;
}

void TestFaultInjector::rates() {
    QFETCH(double, corrupt);
    QFETCH(double, drop);
    QFETCH(double, noise);

    // Seed 42 fixes the draws, so the counts repeat from run to run.
    sim::FaultInjector faults(sim::SimFaults{corrupt, drop, noise}, 42);
    const int trials = 10000;
    int dropped = 0, corrupted = 0, noisy = 0;
    for (int i = 0; i < trials; ++i) {
        // The reply is rebuilt each trial because corruptReply changes its bytes in place.
        std::vector<std::uint8_t> reply{0x01, 0x03, 0x02, 0x02, 0xE6, 0x39, 0x0E};
        dropped += faults.dropReply();
        corrupted += faults.corruptReply(reply);
        noisy += !faults.strayBytes().empty();
    }
    // The bound is 0.02 × 10000 = 200, so for drop 0.3 the count must fall between 2800 and 3200.
    QVERIFY2(qAbs(dropped - drop * trials) <= 0.02 * trials, qPrintable(QString::number(dropped)));
    QVERIFY2(qAbs(corrupted - corrupt * trials) <= 0.02 * trials,
             qPrintable(QString::number(corrupted)));
    QVERIFY2(qAbs(noisy - noise * trials) <= 0.02 * trials, qPrintable(QString::number(noisy)));
}

// At fraction 1.0 every call must corrupt, keep the size and change exactly one byte, and over 200
// calls each of the 8 positions must be hit.
void TestFaultInjector::corruptionFlipsOneByte() {
    sim::FaultInjector faults(sim::SimFaults{1.0, 0.0, 0.0}, 7);
    const std::vector<std::uint8_t> original{0x01, 0x06, 0x0A, 0x04, 0x00, 0x6A, 0x48, 0x23};
    QSet<std::size_t> positions;
    for (int i = 0; i < 200; ++i) {
        std::vector<std::uint8_t> reply = original;
        QVERIFY(faults.corruptReply(reply));
        QCOMPARE(reply.size(), original.size());
        int changed = 0;
        for (std::size_t k = 0; k < reply.size(); ++k) {
            if (reply[k] != original[k]) {
                ++changed;
                positions.insert(k);
            }
        }
        QCOMPARE(changed, 1);
    }
    QCOMPARE(positions.size(), static_cast<qsizetype>(original.size())); // CRC bytes included

    // An empty reply has no byte to change, so even at fraction 1.0 the call reports no
    // corruption.
    std::vector<std::uint8_t> empty;
    QVERIFY(!faults.corruptReply(empty));
}

// With noise at 1.0 each call yields 1 to 4 bytes, and 200 calls must show all four sizes.
void TestFaultInjector::strayBytesAreAFew() {
    sim::FaultInjector faults(sim::SimFaults{0.0, 0.0, 1.0}, 3);
    QSet<std::size_t> sizes;
    for (int i = 0; i < 200; ++i) {
        const std::size_t size = faults.strayBytes().size();
        QVERIFY2(size >= 1 && size <= 4, qPrintable(QString::number(size)));
        sizes.insert(size);
    }
    QCOMPARE(sizes.size(), 4);
}

void TestFaultInjector::seedRepeatsRun() {
    const sim::SimFaults some{0.5, 0.5, 0.5};
    // A fresh injector per run makes the trace depend on the seed alone. The trace records each
    // drop decision, the reply after corruption and any stray bytes.
    auto run = [&](std::uint32_t seed) {
        sim::FaultInjector faults(some, seed);
        QByteArray trace;
        for (int i = 0; i < 50; ++i) {
            std::vector<std::uint8_t> reply{1, 2, 3, 4, 5};
            trace += faults.dropReply() ? 'd' : '-';
            faults.corruptReply(reply);
            trace += QByteArray(reinterpret_cast<const char *>(reply.data()), 5);
            for (std::uint8_t byte : faults.strayBytes())
                trace += static_cast<char>(byte);
        }
        return trace;
    };
    QCOMPARE(run(11), run(11));
    QVERIFY(run(11) != run(12));
}

QTEST_APPLESS_MAIN(TestFaultInjector)
#include "tst_faultinjector.moc"
