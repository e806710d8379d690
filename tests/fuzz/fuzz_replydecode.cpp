// The decodings of what the sensor sends back: the soundness check, the hex text of a reply, and
// the measurement, parameter and address decodings. Input layout:
//   byte 0     armed length (signed) for the soundness check
//   byte 1     parameter row (signed) for decodeParameter
//   byte 2     n, then n bytes: txtStartID as it reads when the reply arrives (UTF-8)
//   the rest   the reply
#include "tests/fuzz/FuzzCheck.h"
#include "tests/fuzz/FuzzInput.h"
#include "tests/fuzz/ReferenceModbus.h"

#include "modbus/HexText.h"
#include "modbus/ReplyCheck.h"
#include "operations/DeviceAddress.h"
#include "operations/MeasurementQuery.h"
#include "operations/NumberText.h"
#include "operations/Parameters.h"

#include <QRegularExpression>

namespace {

using Reply = std::vector<std::uint8_t>;

// The raw register value behind a fixed-point text with exactly `decimals` decimals, or -1.
int rawOfFixedText(const QString &text, int decimals) {
    static const QRegularExpression two(QStringLiteral("^(\\d+)\\.(\\d{2})$"));
    static const QRegularExpression three(QStringLiteral("^(\\d+)\\.(\\d{3})$"));
    const QRegularExpressionMatch m = (decimals == 2 ? two : three).match(text);
    if (!m.hasMatch())
        return -1;
    const int scale = decimals == 2 ? 100 : 1000;
    return m.captured(1).toInt() * scale + m.captured(2).toInt();
}

void checkReplyText(const Reply &reply) {
    const std::optional<Reply> back = reference::bytesOfHex(modbus::replyText(reply), " ", "");
    FUZZ_CHECK(back && *back == reply);
}

// Rows sit four bytes apart from byte 3; a row exists when its two bytes arrived and lie within
// the byte count the reply announces.
bool rowExists(const Reply &reply, long long row) {
    const long long at = 3 + 4 * row;
    return at <= reply[2] + 1 && at + 1 < static_cast<long long>(reply.size());
}

void checkQuery(const Reply &reply, const QString &startText) {
    const QueryDisplay shown = decodeQuery(reply, startText);
    if (reply.size() < 3) {
        for (int box = 0; box < 4; ++box)
            FUZZ_CHECK(!shown.values[box] && !shown.blackText[box]);
        return;
    }
    const double whole = numtext::wholePart(startText.toStdString()).value_or(0.0);
    const double offset = whole == 0.0 ? 0.0 : (whole - 1.0) * 2.0;
    for (int box = 0; box < 4; ++box) {
        FUZZ_CHECK(shown.blackText[box] == rowExists(reply, box));
        // The row that lands in this box, if any: offset is a whole even number or far away.
        const double rowHere = box - offset;
        const bool expected = rowHere >= 0 && rowHere < 64 && rowExists(reply, (long long)rowHere);
        FUZZ_CHECK(shown.values[box].has_value() == expected);
        if (!expected)
            continue;
        const std::size_t at = 3 + 4 * static_cast<std::size_t>(rowHere);
        const int raw = reply[at] * 256 + reply[at + 1];
        FUZZ_CHECK(rawOfFixedText(*shown.values[box], box == 2 ? 3 : 2) == raw);
    }
}

void checkParameter(const Reply &reply, int paramIndex) {
    const QString text = decodeParameter(reply, paramIndex);
    // A missing byte reads as zero.
    const int raw = (reply.size() > 3 ? reply[3] : 0) * 256 + (reply.size() > 4 ? reply[4] : 0);
    if (raw >= 12 && raw <= 15) {
        FUZZ_CHECK(text == QString::number(1 << (raw - 12)));
    } else if (paramIndex == 0) {
        FUZZ_CHECK(text.endsWith(QLatin1Char('0')) && rawOfFixedText(text, 3) == raw * 10);
    } else {
        FUZZ_CHECK(text == QString::number(raw));
    }
}

void checkAddress(const Reply &reply) {
    const std::optional<QString> address = decodeAddress(reply);
    FUZZ_CHECK(address.has_value() == (reply.size() >= 4));
    if (address)
        FUZZ_CHECK(*address == QString::number(reply[3]));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    FuzzInput in(data, size);
    const int armed = static_cast<std::int8_t>(in.takeByte());
    const int paramIndex = static_cast<std::int8_t>(in.takeByte());
    const Reply startBytes = in.takeBytes(in.takeByte());
    const QString startText = QString::fromUtf8(reinterpret_cast<const char *>(startBytes.data()),
                                                static_cast<qsizetype>(startBytes.size()));
    const Reply reply = in.takeRest();

    FUZZ_CHECK(modbus::replyIsSound(reply, armed) == reference::replySound(reply, armed));
    checkReplyText(reply);
    checkQuery(reply, startText);
    checkParameter(reply, paramIndex);
    checkAddress(reply);
    return 0;
}
