// Modbus TCP framing: the request's MBAP header, and which bytes from a gateway count as the
// reply to it. Frames are written out by hand here, not built by the code under test.
#include "modbus/Mbap.h"

#include <QtTest>

using modbus::MbapVerdict;
using modbus::ReplyVerdict;
// Registering the verdict enums lets QTest data columns hold them.
Q_DECLARE_METATYPE(MbapVerdict)
Q_DECLARE_METATYPE(ReplyVerdict)

namespace {

// A frame "TTTT 0000 LLLL UU PDU" with the length counted here.
QByteArray mbap(const char *transaction, const char *unit, const QByteArray &pduHex) {
    const QByteArray pdu = QByteArray::fromHex(pduHex);
    // The length field counts the unit byte plus the PDU: kRecordPdu's 12 bytes give 13, written
    // as the four hex digits 000D.
    return QByteArray::fromHex(transaction) + QByteArray::fromHex("0000") +
           QByteArray::fromHex(QByteArray::number(pdu.size() + 1, 16).rightJustified(4, '0')) +
           QByteArray::fromHex(unit) + pdu;
}

// Station 1 reads registers 0-4: the RTU reply would be 15 bytes.
const modbus::ReplyExpectation kRecord{1, 0x03, 15};
// Twelve PDU bytes plus the station byte and two CRC bytes make the 15 RTU bytes kRecord expects;
// in MBAP form they make a 19-byte frame.
const QByteArray kRecordPdu = "030A02BC00010AC400000064";

} // namespace

class tst_Mbap : public QObject {
    Q_OBJECT
private slots:
    void requestHeader();
    void judge_data();
    void judge();
};

void tst_Mbap::requestHeader() {
    const std::uint8_t pdu[] = {0x03, 0x00, 0x00, 0x00, 0x05};
    // The length 0006 counts the unit byte 07 and the five PDU bytes, and the protocol id written
    // is 0000.
    const std::vector<std::uint8_t> frame = modbus::mbapFrame(0x1234, 7, pdu, sizeof pdu);
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(frame.data()), qsizetype(frame.size())),
             QByteArray::fromHex("123400000006070300000005"));
}

void tst_Mbap::judge_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<MbapVerdict>("verdict");
    QTest::addColumn<ReplyVerdict>("reply"); // with Judged
    QTest::addColumn<int>("dropped");        // bytes of other transactions' whole frames
    QTest::addColumn<int>("replyEnd");       // with Judged
    QTest::addColumn<QString>("reason");     // a part of the reason, with Malformed

    // Transaction 0007 matches the id passed to judgeMbapReply; late carries 0006, another
    // transaction's id.
    const QByteArray good = mbap("0007", "01", kRecordPdu);
    const QByteArray late = mbap("0006", "01", kRecordPdu);
    // replyEnd 19 covers the whole frame: 7 header bytes, the unit byte and the 12-byte PDU.
    QTest::newRow("the reply") << good << MbapVerdict::Judged << ReplyVerdict::Accepted << 0 << 19
                               << "";
    // An exception PDU is two bytes, so the frame ends at 9 even though a full read reply was
    // expected.
    QTest::newRow("exception") << mbap("0007", "01", "8302") << MbapVerdict::Judged
                               << ReplyVerdict::Exception << 0 << 9 << "";
    QTest::newRow("another unit") << mbap("0007", "02", kRecordPdu) << MbapVerdict::Judged
                                  << ReplyVerdict::WrongStation << 0 << 19 << "";
    QTest::newRow("another function")
        << mbap("0007", "01", "040A02BC00010AC400000064") << MbapVerdict::Judged
        << ReplyVerdict::WrongFunction << 0 << 19 << "";
    // A late reply to the request before is dropped and the wait goes on.
    QTest::newRow("only a late reply")
        << late << MbapVerdict::Incomplete << ReplyVerdict::Incomplete << 19 << 0 << "";
    // The late frame's 19 bytes are counted in dropped, and the reply spans bytes 19 to 38; judge
    // checks that replyStart equals dropped.
    QTest::newRow("late reply, then the reply")
        << late + good << MbapVerdict::Judged << ReplyVerdict::Accepted << 19 << 38 << "";
    // Only the first matching frame is judged; replyEnd stops at 19 and the second copy is left
    // unread.
    QTest::newRow("two replies in one read")
        << good + good << MbapVerdict::Judged << ReplyVerdict::Accepted << 0 << 19 << "";
    // Five bytes do not reach the seven-byte header, so the wait goes on.
    QTest::newRow("header cut") << good.left(5) << MbapVerdict::Incomplete
                                << ReplyVerdict::Incomplete << 0 << 0 << "";
    // Twelve bytes hold the header but not the 13 bytes its length field announces.
    QTest::newRow("split in the PDU")
        << good.left(12) << MbapVerdict::Incomplete << ReplyVerdict::Incomplete << 0 << 0 << "";
    QTest::newRow("nothing") << QByteArray() << MbapVerdict::Incomplete << ReplyVerdict::Incomplete
                             << 0 << 0 << "";
    // The length field and the PDU must agree with the reply asked for.
    QTest::newRow("PDU shorter than asked")
        << mbap("0007", "01", "030A02BC00010AC40000") << MbapVerdict::Malformed
        << ReplyVerdict::Incomplete << 0 << 0 << "disagrees";
    // Each frame is complete by its own length field, yet its size differs from the 13 that
    // kRecord implies, so it is refused rather than waited on.
    QTest::newRow("PDU longer than asked")
        << mbap("0007", "01", kRecordPdu + "FF") << MbapVerdict::Malformed
        << ReplyVerdict::Incomplete << 0 << 0 << "disagrees";
    // A header announcing no unit byte is refused at once; with 65535 or 255 the frame is refused
    // before its bytes arrive, and the reason names the length.
    QTest::newRow("length 0") << QByteArray::fromHex("00070000000001") << MbapVerdict::Malformed
                              << ReplyVerdict::Incomplete << 0 << 0 << "length 0";
    QTest::newRow("length 65535") << QByteArray::fromHex("00070000FFFF01") << MbapVerdict::Malformed
                                  << ReplyVerdict::Incomplete << 0 << 0 << "length 65535";
    QTest::newRow("length 255") << QByteArray::fromHex("0007000000FF01") << MbapVerdict::Malformed
                                << ReplyVerdict::Incomplete << 0 << 0 << "length 255";
    // The header and the 13 announced bytes are all present, and the nonzero protocol id alone
    // makes the frame malformed.
    QTest::newRow("protocol id 1")
        << QByteArray::fromHex("00070001000D01") + QByteArray(12, 0) << MbapVerdict::Malformed
        << ReplyVerdict::Incomplete << 0 << 0 << "protocol id 1";
    // Read as an MBAP header, the RTU bytes give a nonzero protocol id, and the reason says the
    // data is not Modbus TCP.
    QTest::newRow("an RTU reply") << QByteArray::fromHex("01030A02BC00010AC4000000640000")
                                  << MbapVerdict::Malformed << ReplyVerdict::Incomplete << 0 << 0
                                  << "not a Modbus TCP reply";
    // dropped still reports the late frame that was skipped before the junk header was met; the
    // empty reason matches any text.
    QTest::newRow("junk after a late reply")
        << late + QByteArray::fromHex("FFFFFFFFFFFFFF") << MbapVerdict::Malformed
        << ReplyVerdict::Incomplete << 19 << 0 << "";
}

void tst_Mbap::judge() {
    QFETCH(QByteArray, bytes);
    QFETCH(MbapVerdict, verdict);
    QFETCH(ReplyVerdict, reply);
    QFETCH(int, dropped);
    QFETCH(int, replyEnd);
    QFETCH(QString, reason);
    // 0x0007 is the transaction id of the request being answered; frames with another id are
    // skipped and counted in dropped.
    const modbus::MbapJudgement j =
        modbus::judgeMbapReply(reinterpret_cast<const std::uint8_t *>(bytes.constData()),
                               std::size_t(bytes.size()), 0x0007, kRecord);
    QCOMPARE(j.verdict, verdict);
    // contains() with an empty reason always passes, so rows with "" check only the verdict; the
    // actual reason is printed on failure.
    QVERIFY2(QString::fromStdString(j.reason).contains(reason), j.reason.c_str());
    QCOMPARE(int(j.dropped), dropped);
    // replyStart, replyEnd and the inner verdict are checked only when a frame was judged.
    if (verdict == MbapVerdict::Judged) {
        QCOMPARE(j.judgement.verdict, reply);
        QCOMPARE(int(j.replyEnd), replyEnd);
        QCOMPARE(int(j.replyStart), dropped);
    }
    // Only a malformed verdict may carry a reason.
    if (verdict != MbapVerdict::Malformed)
        QVERIFY(j.reason.empty());
}

// Runs with a core application and no GUI.
QTEST_GUILESS_MAIN(tst_Mbap)
#include "tst_mbap.moc"
