// Which bytes a master accepts as the reply to its request; the frames carry a CRC computed
// apart from the program's own.
#include "modbus/ReplyAcceptance.h"
#include "tests/support/ReferenceCrc.h"

#include <QtTest>

using modbus::ReplyVerdict;
// Registering the verdict lets it be a QTest column.
Q_DECLARE_METATYPE(ReplyVerdict)

class tst_ReplyAcceptance : public QObject {
    Q_OBJECT
private slots:
    void judge_data();
    void judge();
    void windowDecodePolicy_data();
    void windowDecodePolicy();
    void exceptionMeaningNamesTheCode();
};

void tst_ReplyAcceptance::judge_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("station");
    QTest::addColumn<int>("function");
    QTest::addColumn<int>("length");
    QTest::addColumn<ReplyVerdict>("verdict");
    QTest::addColumn<int>("code");

    // withCrc appends two CRC bytes, so read1 is 7 bytes: station, function, byte count, two data
    // bytes and the CRC.
    const QByteArray read1 = withCrc("0103020064"); // station 1, one register = 100
    QTest::newRow("01 03 02 00 64: expected") << read1 << 1 << 3 << 7 << ReplyVerdict::Accepted << 0;
    // Only the first length bytes are judged, so a trailing 0x55 leaves the verdict Accepted.
    QTest::newRow("trailing noise ignored") << read1 + "\x55" << 1 << 3 << 7 << ReplyVerdict::Accepted << 0;
    QTest::newRow("6 of 7 bytes") << read1.left(6) << 1 << 3 << 7 << ReplyVerdict::Incomplete << 0;
    QTest::newRow("nothing") << QByteArray() << 1 << 3 << 7 << ReplyVerdict::Incomplete << 0;
    QByteArray flipped = read1;
    // Flipping the low bit of the second data byte breaks the CRC while station and function still
    // match.
    flipped[4] = char(flipped[4] ^ 0x01);
    QTest::newRow("one bit flipped") << flipped << 1 << 3 << 7 << ReplyVerdict::BadCrc << 0;
    QTest::newRow("station 2 answered") << withCrc("0203020064") << 1 << 3 << 7 << ReplyVerdict::WrongStation << 0;
    QTest::newRow("function 4 answered") << withCrc("0104020064") << 1 << 3 << 7 << ReplyVerdict::WrongFunction << 0;
    // An exception is judged as soon as its five bytes check out, before the seven expected
    // arrive, and exceptionCode carries the 02.
    QTest::newRow("83 02: exception at 5 bytes") << withCrc("018302") << 1 << 3 << 7 << ReplyVerdict::Exception << 2;
    // From another station the short frame is not taken as an early exception, and the wait for
    // seven bytes continues.
    QTest::newRow("exception of another station") << withCrc("028302") << 1 << 3 << 7 << ReplyVerdict::Incomplete << 0;
    // An exception-looking start with a bad CRC is not an answer; at full length it is bad.
    QTest::newRow("exception with bad CRC") << QByteArray::fromHex("018302FFFF") << 1 << 3 << 7 << ReplyVerdict::Incomplete << 0;
    // Station -1 accepts any answering station; four bytes plus the CRC make the six expected.
    QTest::newRow("address read: any station") << withCrc("07250107") << -1 << 0x25 << 6 << ReplyVerdict::Accepted << 0;
    // A write's echo is eight bytes: the six-byte request body plus the CRC.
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
    // Every row but the exception expects exceptionCode 0.
    QCOMPARE(int(j.exceptionCode), code);
}

// The window's decode gate is the same rule with station and function left uncompared and no
// early exception: what it accepts where a master asking station 1, function 3 for 7 bytes would not.
void tst_ReplyAcceptance::windowDecodePolicy_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("armed");
    QTest::addColumn<ReplyVerdict>("matched");
    QTest::addColumn<ReplyVerdict>("window");

    // Both rows fail the strict check but pass under the window's policy, which does not compare
    // station and function.
    QTest::newRow("station 2 answered") << withCrc("0203020064") << 7 << ReplyVerdict::WrongStation << ReplyVerdict::Accepted;
    QTest::newRow("function 4 answered") << withCrc("0104020064") << 7 << ReplyVerdict::WrongFunction << ReplyVerdict::Accepted;
    // Without early exceptions, five bytes against an armed length of 7 stay Incomplete.
    QTest::newRow("short exception before the armed length") << withCrc("018302") << 7 << ReplyVerdict::Exception << ReplyVerdict::Incomplete;
    // At the full seven bytes, 0x83 fails the strict function compare, while the window reads the
    // exception bit and reports Exception.
    QTest::newRow("exception bit at the armed length") << withCrc("0183020064") << 7 << ReplyVerdict::WrongFunction << ReplyVerdict::Exception;
    // A bad CRC fails under both policies.
    QTest::newRow("bad CRC") << QByteArray::fromHex("01030200640000") << 7 << ReplyVerdict::BadCrc << ReplyVerdict::BadCrc;
    // With armed 3, three bytes stay Incomplete under both policies.
    QTest::newRow("armed below 4") << withCrc("01") << 3 << ReplyVerdict::Incomplete << ReplyVerdict::Incomplete;
}

void tst_ReplyAcceptance::windowDecodePolicy() {
    QFETCH(QByteArray, bytes);
    QFETCH(int, armed);
    QFETCH(ReplyVerdict, matched);
    QFETCH(ReplyVerdict, window);
    const auto *data = reinterpret_cast<const std::uint8_t *>(bytes.constData());
    // Station 1 and function 3 are fixed; only the armed length varies by row.
    const modbus::ReplyExpectation expected{1, 3, std::size_t(armed)};
    QCOMPARE(modbus::judgeReply(data, std::size_t(bytes.size()), expected).verdict, matched);
    QCOMPARE(modbus::judgeReply(data, std::size_t(bytes.size()), expected,
                                modbus::ReplyPolicy::WindowDecode)
                 .verdict,
             window);
}

void tst_ReplyAcceptance::exceptionMeaningNamesTheCode() {
    // The text joins the code number with its meaning from exceptionMeaning.
    QCOMPARE(modbus::verdictText({ReplyVerdict::Exception, 2}),
             std::string("exception 2 (illegal data address)"));
    QCOMPARE(modbus::exceptionMeaning(3), std::string("illegal data value"));
    // A code with no known meaning gets a generic text rather than an error.
    QCOMPARE(modbus::exceptionMeaning(99), std::string("unknown exception"));
}

QTEST_GUILESS_MAIN(tst_ReplyAcceptance)
#include "tst_replyacceptance.moc"
