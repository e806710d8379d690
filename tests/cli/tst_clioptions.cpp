// The option values the command line takes apart by hand: whole numbers and COMn port names.
#include "cli/GlobalOptions.h"

#include <QTemporaryDir>
#include <QTest>

class TstCliOptions : public QObject {
    Q_OBJECT
private slots:
    void wholeNumbers_data();
    void wholeNumbers();
    void portNames_data();
    void portNames();
};

void TstCliOptions::wholeNumbers_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("min");
    QTest::addColumn<int>("max");
    QTest::addColumn<int>("expected"); // -1: refused (no row accepts -1 itself)

    QTest::newRow("plain") << "12" << 1 << 247 << 12;
    QTest::newRow("leading zeros") << "007" << 1 << 247 << 7;
    QTest::newRow("plus sign") << "+5" << 0 << 10 << 5;
    QTest::newRow("minus sign") << "-3" << -5 << 5 << -3;
    QTest::newRow("both bounds inclusive, low") << "10" << 10 << 60000 << 10;
    QTest::newRow("both bounds inclusive, high") << "60000" << 10 << 60000 << 60000;
    QTest::newRow("nine digits") << "999999999" << 1 << 1000000000 << 999999999;
    QTest::newRow("ten digits") << "1000000000" << 1 << 2000000000 << -1;
    QTest::newRow("below") << "9" << 10 << 60000 << -1;
    QTest::newRow("above") << "248" << 1 << 247 << -1;
    QTest::newRow("negative below") << "-1" << 0 << 10 << -1;
    QTest::newRow("empty") << "" << 0 << 10 << -1;
    QTest::newRow("sign alone") << "-" << 0 << 10 << -1;
    QTest::newRow("two signs") << "+-1" << -5 << 5 << -1;
    QTest::newRow("decimal") << "1.5" << 0 << 10 << -1;
    QTest::newRow("exponent") << "1e3" << 0 << 10000 << -1;
    QTest::newRow("leading blank") << " 12" << 0 << 100 << -1;
    QTest::newRow("trailing blank") << "12 " << 0 << 100 << -1;
    QTest::newRow("trailing line end") << "12\n" << 0 << 100 << -1;
    QTest::newRow("other digits") << QString::fromUtf8("١٢") << 0 << 100 << -1;
}

void TstCliOptions::wholeNumbers() {
    QFETCH(QString, text);
    QFETCH(int, min);
    QFETCH(int, max);
    QFETCH(int, expected);
    const std::optional<int> parsed = cli::parseWhole(text, min, max);
    if (expected == -1)
        QCOMPARE(parsed, std::nullopt);
    else
        QCOMPARE(parsed, std::optional<int>(expected));
}

void TstCliOptions::portNames_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("device");
    // A program folder without ports/ links: COMn is the n-th standard serial device.
    QTest::newRow("COM1") << "COM1" << "/dev/ttyS0";
    QTest::newRow("lower case") << "com12" << "/dev/ttyS11";
    QTest::newRow("three digits") << "Com255" << "/dev/ttyS254";
    QTest::newRow("out of range") << "COM256" << "";
    QTest::newRow("COM0") << "COM0" << "";
    QTest::newRow("four digits, a path") << "COM1234" << "COM1234";
    QTest::newRow("no digits, a path") << "COM" << "COM";
    QTest::newRow("not digits, a path") << "COM1a" << "COM1a";
    QTest::newRow("device path") << "/dev/ttyUSB0" << "/dev/ttyUSB0";
}

void TstCliOptions::portNames() {
    QFETCH(QString, name);
    QFETCH(QString, device);
    QTemporaryDir programDir;
    QVERIFY(programDir.isValid());
    QCOMPARE(cli::deviceForPortName(name, programDir.path()), device);
}

QTEST_GUILESS_MAIN(TstCliOptions)
#include "tst_clioptions.moc"
