/*
 * Checks replyIsSound, which takes reply bytes and the length the reader was armed for and answers
 * whether they hold a complete reply with a matching CRC. The table covers good replies, trailing
 * noise, wrong armed lengths, exceptions and empty input. Two sweeps then show that every
 * single-bit flip and every truncation of a good reply is refused.
 */
#include "modbus/ReplyCheck.h"

#include <QByteArray>
#include <QTest>

namespace {

// fromHex skips the spaces in the text, so each hex pair becomes one byte.
std::vector<std::uint8_t> bytesFrom(const char *hex) {
    const QByteArray bytes = QByteArray::fromHex(hex);
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

// Station 1 answering a two-register query (armed 9): values 0x0064 and 0x00C8.
const char kGoodReply[] = "01 03 04 00 64 00 C8 BA 7A";

} // namespace

class TestReplyCheck : public QObject {
    Q_OBJECT

private slots:
    void verdicts_data();
    void verdicts();
    void anyFlippedBitFails();
    void anyShortReplyFails();
};

void TestReplyCheck::verdicts_data() {
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("armedLength");
    QTest::addColumn<bool>("sound");

    QTest::newRow("good query reply") << QByteArray(kGoodReply) << 9 << true;
    QTest::newRow("good one-register reply") << QByteArray("01 03 02 00 64 B9 AF") << 7 << true;
    // Bytes past the armed nine are not read, so the 00 FF 13 tail does not count.
    QTest::newRow("trailing noise ignored") << QByteArray(kGoodReply) + " 00 FF 13" << 9 << true;
    QTest::newRow("CRC bytes swapped") << QByteArray("01 03 04 00 64 00 C8 7A BA") << 9 << false;
    // With armed 7 the CRC would be read from bytes 5 and 6, which are data, so the check fails.
    QTest::newRow("armed too short for this reply") << QByteArray(kGoodReply) << 7 << false;
    // A valid exception frame is not a sound reply, whatever length is armed.
    QTest::newRow("exception with good CRC") << QByteArray("01 83 02 C0 F1") << 5 << false;
    QTest::newRow("exception, armed for the read") << QByteArray("01 83 02 C0 F1") << 9 << false;
    // One byte and its valid CRC: no function byte to speak of, so armed 3 is never enough.
    QTest::newRow("armed 3, valid CRC") << QByteArray("01 7E 80") << 3 << false;
    QTest::newRow("armed 0, empty") << QByteArray() << 0 << false;
    // Zero and negative armed lengths are refused.
    QTest::newRow("armed negative") << QByteArray(kGoodReply) << -3 << false;
    QTest::newRow("empty reply") << QByteArray() << 9 << false;
}

void TestReplyCheck::verdicts() {
    QFETCH(QByteArray, reply);
    QFETCH(int, armedLength);
    QFETCH(bool, sound);
    QCOMPARE(modbus::replyIsSound(bytesFrom(reply.constData()), armedLength), sound);
}

void TestReplyCheck::anyFlippedBitFails() {
    const std::vector<std::uint8_t> good = bytesFrom(kGoodReply);
    QVERIFY(modbus::replyIsSound(good, 9));
    for (std::size_t byte = 0; byte < good.size(); ++byte) {
        for (int bit = 0; bit < 8; ++bit) {
            std::vector<std::uint8_t> noisy = good;
            // Each of the 72 single-bit flips across the nine bytes must be caught; CRC-16 detects
            // any one-bit error.
            noisy[byte] ^= std::uint8_t(1u << bit);
            QVERIFY2(!modbus::replyIsSound(noisy, 9),
                     qPrintable(QStringLiteral("byte %1 bit %2").arg(byte).arg(bit)));
        }
    }
}

void TestReplyCheck::anyShortReplyFails() {
    const std::vector<std::uint8_t> good = bytesFrom(kGoodReply);
    // Every prefix from 0 to 8 bytes falls short of the armed nine.
    for (std::size_t size = 0; size < good.size(); ++size) {
        const std::vector<std::uint8_t> cut(good.begin(), good.begin() + long(size));
        QVERIFY2(!modbus::replyIsSound(cut, 9), qPrintable(QString::number(size)));
    }
}

QTEST_APPLESS_MAIN(TestReplyCheck)
#include "tst_replycheck.moc"
