/*
 * Table-driven tests for the device-address operation: two `addressChangeBody` overloads and
 * `decodeAddress`. One overload takes the window's text boxes and the other plain station numbers;
 * `decodeAddress` reads a reply. Each `_data` slot adds rows that its partner slot fetches by
 * column name, so names and types must agree between the two. Bodies are compared through `asSent`
 * and `padded`, so an eight-byte row also fixes the CRC while a six-byte row fixes only the body.
 * An empty expected array means no body may be produced at all.
 */
#include "FrameExpectation.h"
#include "modbus/Crc16.h"
#include "operations/DeviceAddress.h"
#include "operations/Messages.h"

#include <QtTest>

namespace {


} // namespace

// Each private slot is a test function, and each `x_data` slot supplies the rows for `x`;
// `QTEST_APPLESS_MAIN` runs them all without creating an application object.
class TestDeviceAddress : public QObject {
    Q_OBJECT

private slots:
    void change_data();
    void change();
    void stationChange_data();
    void stationChange();
    void hugeWholePartsStayRefused();
    void decode_data();
    void decode();
};

void TestDeviceAddress::change_data() {
    QTest::addColumn<QString>("oldText");
    QTest::addColumn<QString>("newText");
    QTest::addColumn<QByteArray>("expected"); // empty: nothing is sent
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("numbersValid");

    // The lambda keeps each row on one line; `QByteArray::fromHex` skips the space, which is what
    // lets the CRC stand apart from the body.
    const auto add = [](const char *name, const char *oldText, const char *newText,
                        const char *expected, const char *message, bool numbersValid) {
        QTest::newRow(name) << QString(oldText) << QString(newText) << QByteArray::fromHex(expected)
                            << QString::fromUtf8(message) << numbersValid;
    };
    // The old address becomes the first byte and the new one the last two bytes of the body. For
    // "1 to 5" that is 01 at the front and 0005 at the end, followed by the CRC 4BED.
    add("defaults", "1", "1", "01060B000001 4A2E", "", true);
    add("1 to 5", "1", "5", "01060B000005 4BED", "", true);
    add("old 200", "200", "1", "C8060B000001", "", true);
    // Fractions are cut to their whole part before any check, so 35.9 sends 35 (0x23) and an old
    // address of 1.9 sends 1.
    add("new 35.9 sends 35", "1", "35.9", "01060B000023", "", true);
    add("old 1.9 sends 1", "1.9", "2", "01060B000002", "", true);
    // When both boxes fail to parse, only the old-address message is given. `numbersValid` is
    // false only for these format failures; zero and range refusals keep it true.
    add("both not numbers: old only", "a", "b", "", msg::kOldAddressFormat, false);
    add("new not a number", "1", "", "", msg::kNewAddressFormat, false);
    add("new 36", "1", "36", "", msg::kAddressRange, true);
    // Zero is checked before range, and it applies to the whole part: 0.9 floors to 0, and 0 with
    // 36 gets the zero message instead of the range one.
    add("old 0", "0", "5", "", msg::kAddressZero, true);
    add("old 0.9", "0.9", "5", "", msg::kAddressZero, true);
    add("new 0", "5", "0", "", msg::kAddressZero, true);
    add("new 0.9", "5", "0.9", "", msg::kAddressZero, true);
    add("zero wins over 36", "0", "36", "", msg::kAddressZero, true);
    // The old address may go up to 255 because it fills one byte, while the new address stops at
    // 35.
    add("old 256", "256", "1", "", msg::kAddressRange, true);
    add("old -1", "-1", "5", "", msg::kAddressRange, true);
    // Flooring goes down, not toward zero: -0.5 becomes -1, which the range check refuses instead
    // of treating it as zero.
    add("new -0.5 floors to -1", "5", "-0.5", "", msg::kAddressRange, true);
}

void TestDeviceAddress::change() {
    QFETCH(QString, oldText);
    QFETCH(QString, newText);
    QFETCH(QByteArray, expected);
    QFETCH(QString, message);
    QFETCH(bool, numbersValid);

    // Every row checks the message, `numbersValid` and whether a body exists; the bytes are
    // compared only when there is a body.
    const AddressChangeResult result = addressChangeBody(oldText, newText);
    QCOMPARE(result.message, message);
    QCOMPARE(result.numbersValid, numbersValid);
    QCOMPARE(result.body.has_value(), !expected.isEmpty());
    if (result.body)
        QCOMPARE(asSent(*result.body, expected), padded(expected));
}

// The change on plain station numbers, as the command line and the master call it.
void TestDeviceAddress::stationChange_data() {
    QTest::addColumn<int>("oldStation");
    QTest::addColumn<int>("newStation");
    QTest::addColumn<QByteArray>("expected"); // empty: refused
    QTest::addColumn<int>("refusal");         // AddressRefusal

    // The refusal enum travels through the table as an int, and the test casts the result the same
    // way before comparing.
    const int none = int(AddressRefusal::None);
    const int range = int(AddressRefusal::Range);
    const int zero = int(AddressRefusal::Zero);
    QTest::newRow("1 to 5") << 1 << 5 << QByteArray::fromHex("01060B000005 4BED") << none;
    QTest::newRow("to the highest") << 1 << kHighestAddress << QByteArray::fromHex("01060B000023") << none;
    // From 255 to `kLowestAddress`: FF leads and 01 closes the body, so the old address may reach
    // 255 while the new one starts at 1.
    QTest::newRow("from 255") << 255 << kLowestAddress << QByteArray::fromHex("FF060B000001") << none;
    QTest::newRow("to 36") << 1 << kHighestAddress + 1 << QByteArray() << range;
    QTest::newRow("from 256") << 256 << 1 << QByteArray() << range;
    QTest::newRow("from -1") << -1 << 5 << QByteArray() << range;
    QTest::newRow("to -1") << 5 << -1 << QByteArray() << range;
    QTest::newRow("zero wins over 36") << 0 << 36 << QByteArray() << zero;
    QTest::newRow("to 0") << 5 << 0 << QByteArray() << zero;
}

void TestDeviceAddress::stationChange() {
    QFETCH(int, oldStation);
    QFETCH(int, newStation);
    QFETCH(QByteArray, expected);
    QFETCH(int, refusal);

    // The body exists only in the rows whose refusal is `None`.
    const StationChange change = addressChangeBody(oldStation, newStation);
    QCOMPARE(int(change.refusal), refusal);
    QCOMPARE(change.body.has_value(), !expected.isEmpty());
    if (change.body)
        QCOMPARE(asSent(*change.body, expected), padded(expected));
}

// The window's boxes take any number; one far beyond an int is still out of range, not wrapped.
void TestDeviceAddress::hugeWholePartsStayRefused() {
    // Each of these texts would land in range if its whole part were narrowed to 32 bits
    // (4294967301 is 2^32 + 5), so each must still give the range message.
    const QString range = QString::fromUtf8(msg::kAddressRange);
    QCOMPARE(addressChangeBody(QStringLiteral("1e300"), QStringLiteral("5")).message, range);
    QCOMPARE(addressChangeBody(QStringLiteral("1"), QStringLiteral("-1e300")).message, range);
    QCOMPARE(addressChangeBody(QStringLiteral("4294967301"), QStringLiteral("5")).message, range);
}

void TestDeviceAddress::decode_data() {
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("address"); // empty: boxes unchanged

    const auto add = [](const char *name, const char *reply, const char *address) {
        QTest::newRow(name) << QByteArray::fromHex(reply) << QString(address);
    };
    // The address is the fourth reply byte, shown in decimal, and bytes after it are ignored. A
    // reply of three bytes or fewer gives no value, so the boxes stay unchanged.
    add("address 7", "FA2502070000", "7");
    add("address 255", "FA2502FF", "255");
    add("three bytes", "FA2502", "");
    add("empty", "", "");
}

void TestDeviceAddress::decode() {
    QFETCH(QByteArray, reply);
    QFETCH(QString, address);

    // The reply is copied into the byte vector `decodeAddress` takes; `value_or` lets one
    // comparison cover both the decoded case and the empty one.
    const std::optional<QString> decoded =
        decodeAddress(std::vector<std::uint8_t>(reply.cbegin(), reply.cend()));
    QCOMPARE(decoded.has_value(), !address.isEmpty());
    QCOMPARE(decoded.value_or(QString()), address);
}

QTEST_APPLESS_MAIN(TestDeviceAddress)
#include "tst_deviceaddress.moc"
