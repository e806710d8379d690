/*
 * Checks sim::parseOptions on argument vectors split from a single command line. The cases cover
 * the defaults with no arguments, every option in both space and equals forms, and a
 * comma-separated list of station addresses. A table of command lines must each yield a non-empty
 * error. Success is judged by an empty error string, with the parsed values read from the options
 * member.
 */
#include "sim/SimOptions.h"

#include <QtTest>

namespace {
// Splits on spaces and drops empty pieces, so '--link=' stays one word with an empty value and
// '1,,2' reaches the parser with its gap intact.
std::vector<std::string> words(const QString &line) {
    std::vector<std::string> result;
    for (const QString &word : line.split(' ', Qt::SkipEmptyParts))
        result.push_back(word.toStdString());
    return result;
}
} // namespace

class TestSimOptions : public QObject {
    Q_OBJECT
private slots:
    void defaults();
    void everyOption();
    void busOfStations();
    void rejected_data();
    void rejected();
};

void TestSimOptions::defaults() {
    const sim::ParsedOptions parsed = sim::parseOptions({});
    QVERIFY(parsed.error.empty());
    const sim::SimOptions &o = parsed.options;
    QCOMPARE(o.addresses, std::vector<int>{1});
    QCOMPARE(o.ph, 7.0);
    QCOMPARE(o.gain, 1.06);
    QCOMPARE(o.baud, 9600);
    QVERIFY(o.link.empty());
    QVERIFY(!o.lineDelay && !o.strictBaud && !o.stdinControl && !o.verbose && !o.help &&
            !o.seedGiven);
    QCOMPARE(o.faults.corrupt + o.faults.drop + o.faults.noise, 0.0);
}

void TestSimOptions::everyOption() {
    const sim::ParsedOptions parsed = sim::parseOptions(
        words("--address 12 --ph=4.01 --gain 0.98 --baud 19200 --link /tmp/qx-link "
              "--line-delay --corrupt 0.25 --drop=0.5 --noise 1 --seed 4294967295 "
              "--strict-baud --stdin-control --verbose"));
    QVERIFY2(parsed.error.empty(), parsed.error.c_str());
    const sim::SimOptions &o = parsed.options;
    QCOMPARE(o.addresses, std::vector<int>{12});
    QCOMPARE(o.ph, 4.01);
    QCOMPARE(o.gain, 0.98);
    QCOMPARE(o.baud, 19200);
    QCOMPARE(QString::fromStdString(o.link), QStringLiteral("/tmp/qx-link"));
    QCOMPARE(o.faults.corrupt, 0.25);
    QCOMPARE(o.faults.drop, 0.5);
    QCOMPARE(o.faults.noise, 1.0);
    QCOMPARE(o.seed, 4294967295u);
    QVERIFY(o.seedGiven && o.lineDelay && o.strictBaud && o.stdinControl && o.verbose && !o.help);
    QVERIFY(sim::parseOptions(words("--help")).options.help);
}

void TestSimOptions::busOfStations() {
    // Addresses keep the order given, and 247, the highest Modbus station address, is accepted.
    const sim::ParsedOptions parsed = sim::parseOptions(words("--address 5,1,247"));
    QVERIFY2(parsed.error.empty(), parsed.error.c_str());
    QCOMPARE(parsed.options.addresses, (std::vector<int>{5, 1, 247}));
}

void TestSimOptions::rejected_data() {
    QTest::addColumn<QString>("line");
    QTest::newRow("address 0") << "--address 0";
    QTest::newRow("address 248") << "--address 248";
    QTest::newRow("address not a number") << "--address 1x";
    QTest::newRow("address twice on the bus") << "--address 1,2,1";
    QTest::newRow("address list with a gap") << "--address 1,,2";
    QTest::newRow("address list ending in a comma") << "--address 1,2,";
    QTest::newRow("address 248 on a bus") << "--address 1,248";
    QTest::newRow("ph not a number") << "--ph neutral";
    QTest::newRow("ph missing value") << "--ph";
    // 14 * 30 * 100 = 42000 exceeds 32767, so the parser refuses a pH and gain whose reading would
    // not fit a register, as the model itself does.
    QTest::newRow("reading overflows register") << "--ph 14 --gain 30";
    QTest::newRow("baud 0") << "--baud 0";
    QTest::newRow("corrupt above 1") << "--corrupt 1.5";
    QTest::newRow("drop negative") << "--drop -0.1";
    QTest::newRow("noise not a number") << "--noise lots";
    QTest::newRow("seed negative") << "--seed -1";
    QTest::newRow("empty link") << "--link=";
    QTest::newRow("unknown option") << "--parity even";
    QTest::newRow("positional argument") << "/dev/ttyUSB0";
    QTest::newRow("flag with value") << "--verbose=1";
    // --absent-delay is refused alone and with --rtu-over-tcp, and a value of 0 is refused even
    // with --tcp.
    QTest::newRow("absent delay on a terminal") << "--absent-delay 500";
    QTest::newRow("absent delay on a transparent gateway") << "--rtu-over-tcp 0 --absent-delay 500";
    QTest::newRow("absent delay 0") << "--tcp 0 --absent-delay 0";
}

void TestSimOptions::rejected() {
    QFETCH(QString, line);
    // Only the presence of an error is checked, not its wording or whatever options were parsed
    // before it.
    QVERIFY(!sim::parseOptions(words(line)).error.empty());
}

QTEST_APPLESS_MAIN(TestSimOptions)
#include "tst_simoptions.moc"
