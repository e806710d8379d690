/*
 * Checks sim::parseControlLine, which turns one line of text into a ControlCommand, against a
 * table of lines and expected results. Each row gives the expected kind with the pH, request range
 * and station address that go with it. parse compares only the fields that the expected kind uses,
 * so the other columns are not checked. A command must carry error text exactly when its kind is
 * Invalid.
 */
#include "sim/ControlCommand.h"

#include <QtTest>

using Kind = sim::ControlCommand::Kind;
// Registers Kind with Qt's meta-type system so it can serve as a column type in addColumn and
// QFETCH.
Q_DECLARE_METATYPE(Kind)

class TestControlCommand : public QObject {
    Q_OBJECT
private slots:
    void parse_data();
    void parse();
};

void TestControlCommand::parse_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<double>("ph");
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("last");
    QTest::addColumn<int>("address"); // 0: every station

    QTest::newRow("set pH") << "ph 4.00" << Kind::SetPh << 4.0 << 0 << 0 << 0;
    QTest::newRow("blanks around") << "  ph   9.18  \r" << Kind::SetPh << 9.18 << 0 << 0 << 0;
    QTest::newRow("quit") << "quit" << Kind::Quit << 0.0 << 0 << 0 << 0;
    // Blanks alone give None, not Invalid, and so no error text.
    QTest::newRow("blank line") << "   " << Kind::None << 0.0 << 0 << 0 << 0;
    QTest::newRow("pH without value") << "ph" << Kind::Invalid << 0.0 << 0 << 0 << 0;
    QTest::newRow("pH not a number") << "ph seven" << Kind::Invalid << 0.0 << 0 << 0 << 0;
    QTest::newRow("pH trailing junk") << "ph 7.0x" << Kind::Invalid << 0.0 << 0 << 0 << 0;
    QTest::newRow("extra word") << "ph 7 8 9" << Kind::Invalid << 0.0 << 0 << 0 << 0;
    // With two numbers, the first is the station and the second the pH; with a single number the
    // address stays 0.
    QTest::newRow("set one station's pH") << "ph 5 4.01" << Kind::SetPh << 4.01 << 0 << 0 << 5;
    QTest::newRow("pH station not a whole number")
        << "ph 1.5 7" << Kind::Invalid << 0.0 << 0 << 0 << 0;
    // Station 0 and station 248 are refused here, while 247 is accepted by unmute below.
    QTest::newRow("pH station 0") << "ph 0 7" << Kind::Invalid << 0.0 << 0 << 0 << 0;
    QTest::newRow("pH station 248") << "ph 248 7" << Kind::Invalid << 0.0 << 0 << 0 << 0;
    QTest::newRow("mute") << "mute 2" << Kind::Mute << 0.0 << 0 << 0 << 2;
    QTest::newRow("unmute") << " unmute 247 " << Kind::Unmute << 0.0 << 0 << 0 << 247;
    QTest::newRow("mute without station") << "mute" << Kind::Invalid << 0.0 << 0 << 0 << 0;
    QTest::newRow("mute every station") << "mute all" << Kind::Invalid << 0.0 << 0 << 0 << 0;
    QTest::newRow("unmute two stations") << "unmute 1 2" << Kind::Invalid << 0.0 << 0 << 0 << 0;
    QTest::newRow("quit with argument") << "quit now" << Kind::Invalid << 0.0 << 0 << 0 << 0;
    QTest::newRow("unknown verb") << "temp 25" << Kind::Invalid << 0.0 << 0 << 0 << 0;
    // One request number N gives the range N to N, so first and last are both 2.
    QTest::newRow("drop one reply") << "drop 2" << Kind::DropReplies << 0.0 << 2 << 2 << 0;
    QTest::newRow("lose a range") << " lose 3-5 " << Kind::LoseRequests << 0.0 << 3 << 5 << 0;
    QTest::newRow("drop without count") << "drop" << Kind::Invalid << 0.0 << 0 << 0 << 0;
    QTest::newRow("drop request 0") << "drop 0" << Kind::Invalid << 0.0 << 0 << 0 << 0;
    // A range must run low to high and have both ends; 0 and negative numbers are refused as well.
    QTest::newRow("lose reversed range") << "lose 5-3" << Kind::Invalid << 0.0 << 0 << 0 << 0;
    QTest::newRow("lose open range") << "lose 3-" << Kind::Invalid << 0.0 << 0 << 0 << 0;
    QTest::newRow("drop negative") << "drop -2" << Kind::Invalid << 0.0 << 0 << 0 << 0;
    QTest::newRow("drop two ranges") << "drop 1 3" << Kind::Invalid << 0.0 << 0 << 0 << 0;
}

void TestControlCommand::parse() {
    QFETCH(QString, line);
    QFETCH(Kind, kind);
    QFETCH(double, ph);
    QFETCH(int, first);
    QFETCH(int, last);
    QFETCH(int, address);

    const sim::ControlCommand command = sim::parseControlLine(line.toStdString());
    QCOMPARE(command.kind, kind);
    if (kind == Kind::SetPh)
        QCOMPARE(command.ph, ph);
    if (kind == Kind::SetPh || kind == Kind::Mute || kind == Kind::Unmute)
        QCOMPARE(command.address, address);
    if (kind == Kind::DropReplies || kind == Kind::LoseRequests) {
        QCOMPARE(command.first, first);
        QCOMPARE(command.last, last);
    }
    // Error text is empty for every kind except Invalid, including None and Quit.
    QCOMPARE(command.error.empty(), kind != Kind::Invalid);
}

QTEST_APPLESS_MAIN(TestControlCommand)
#include "tst_controlcommand.moc"
