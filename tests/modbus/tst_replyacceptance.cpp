// Which bytes a master accepts as the reply to its request; the frames carry a CRC computed
// apart from the program's own.
#include "modbus/ReplyAcceptance.h"
#include "tests/support/ReferenceCrc.h"

#include <QtTest>

using modbus::ReplyVerdict;
Q_DECLARE_METATYPE(ReplyVerdict)

class tst_ReplyAcceptance : public QObject {
    Q_OBJECT
private slots:
    void judge_data();
    void judge();
    void exceptionMeaningNamesTheCode();
};

void tst_ReplyAcceptance::judge_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("station");
    QTest::addColumn<int>("function");
    QTest::addColumn<int>("length");
    QTest::addColumn<ReplyVerdict>("verdict");
    QTest::addColumn<int>("code");

    const QByteArray read1 = withCrc("0103020064"); // station 1, one register = 100
    QTest::newRow("01 03 02 00 64: expected") << read1 << 1 << 3 << 7 << ReplyVerdict::Accepted << 0;
    QTest::newRow("trailing noise ignored") << read1 + "\x55" << 1 << 3 << 7 << ReplyVerdict::Accepted << 0;
    QTest::newRow("6 of 7 bytes") << read1.left(6) << 1 << 3 << 7 << ReplyVerdict::Incomplete << 0;
    QTest::newRow("nothing") << QByteArray() << 1 << 3 << 7 << ReplyVerdict::Incomplete << 0;
    QByteArray flipped = read1;
    flipped[4] = char(flipped[4] ^ 0x01);
    QTest::newRow("one bit flipped") << flipped << 1 << 3 << 7 << ReplyVerdict::BadCrc << 0;
    QTest::newRow("station 2 answered") << withCrc("0203020064") << 1 << 3 << 7 << ReplyVerdict::WrongStation << 0;
    QTest::newRow("function 4 answered") << withCrc("0104020064") << 1 << 3 << 7 << ReplyVerdict::WrongFunction << 0;
    QTest::newRow("83 02: exception at 5 bytes") << withCrc("018302") << 1 << 3 << 7 << ReplyVerdict::Exception << 2;
    QTest::newRow("exception of another station") << withCrc("028302") << 1 << 3 << 7 << ReplyVerdict::Incomplete << 0;
    // An exception-looking start with a bad CRC is not an answer; at full length it is bad.
    QTest::newRow("exception with bad CRC") << QByteArray::fromHex("018302FFFF") << 1 << 3 << 7 << ReplyVerdict::Incomplete << 0;
    QTest::newRow("address read: any station") << withCrc("07250107") << -1 << 0x25 << 6 << ReplyVerdict::Accepted << 0;
    QTest::newRow("write echo") << withCrc("01060A04006A") << 1 << 6 << 8 << ReplyVerdict::Accepted << 0;
}

void tst_ReplyAcceptance::judge() {
    QFETCH(QByteArray, bytes);
    QFETCH(int, station);
    QFETCH(int, function);
    QFETCH(int, length);
    QFETCH(ReplyVerdict, verdict);
    QFETCH(int, code);
    const modbus::ReplyJudgement j =
        modbus::judgeReply(reinterpret_cast<const std::uint8_t *>(bytes.constData()),
                           std::size_t(bytes.size()),
                           {station, std::uint8_t(function), std::size_t(length)});
    QCOMPARE(j.verdict, verdict);
    QCOMPARE(int(j.exceptionCode), code);
}

void tst_ReplyAcceptance::exceptionMeaningNamesTheCode() {
    QCOMPARE(modbus::verdictText({ReplyVerdict::Exception, 2}),
             std::string("exception 2 (illegal data address)"));
    QCOMPARE(modbus::exceptionMeaning(3), std::string("illegal data value"));
    QCOMPARE(modbus::exceptionMeaning(99), std::string("unknown exception"));
}

QTEST_GUILESS_MAIN(tst_ReplyAcceptance)
#include "tst_replyacceptance.moc"
