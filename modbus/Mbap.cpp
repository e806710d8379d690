#include "modbus/Mbap.h"

#include <algorithm>

#include "modbus/Crc16.h"

namespace modbus {

namespace {

constexpr std::size_t kRtuOverhead = 3; // station and CRC around the PDU
constexpr std::size_t kExceptionPdu = 2;

std::uint16_t word(const std::uint8_t *at) {
    return std::uint16_t((at[0] << 8) | at[1]);
}

MbapJudgement malformed(std::size_t dropped, std::string reason) {
    MbapJudgement j;
    j.verdict = MbapVerdict::Malformed;
    j.dropped = dropped;
    j.reason = std::move(reason);
    return j;
}

} // namespace

std::vector<std::uint8_t> mbapFrame(std::uint16_t transaction, std::uint8_t unit,
                                      const std::uint8_t *pdu, std::size_t pduSize) {
    const std::size_t length = pduSize + 1;
    // Sized once and written in place: gcc 12 at -O3 takes a header built from a list and then
    // extended for a write past its end (a false -Warray-bounds).
    std::vector<std::uint8_t> frame(kMbapHeaderLength + pduSize);
    frame[0] = std::uint8_t(transaction >> 8);
    frame[1] = std::uint8_t(transaction);
    frame[4] = std::uint8_t(length >> 8);
    frame[5] = std::uint8_t(length);
    frame[6] = unit;
    if (pduSize > 0)
        std::copy(pdu, pdu + pduSize, frame.begin() + kMbapHeaderLength);
    return frame;
}

MbapJudgement judgeMbapReply(const std::uint8_t *bytes, std::size_t count,
                             std::uint16_t transaction, const ReplyExpectation &expected) {
    std::size_t at = 0;
    for (;;) {
        if (count - at < kMbapHeaderLength) {
            MbapJudgement j;
            j.dropped = at;
            return j;
        }
        const std::uint8_t *h = bytes + at;
        if (word(h + 2) != 0)
            return malformed(at, "not a Modbus TCP reply (protocol id " +
                                     std::to_string(word(h + 2)) + ", not 0)");
        const std::size_t length = word(h + 4);
        // The length counts the unit id and a PDU of at least its function code.
        if (length < 2 || length > kMaxMbapLength)
            return malformed(at, "MBAP length " + std::to_string(length) +
                                     " is no Modbus frame's (2 to 254)");
        const std::size_t end = at + 6 + length;
        if (count < end) {
            MbapJudgement j;
            j.dropped = at;
            return j;
        }
        if (word(h) != transaction) {
            // A reply to an earlier request that had timed out: it answers nothing now.
            at = end;
            continue;
        }
        const std::uint8_t unit = h[6];
        const std::uint8_t *pdu = h + kMbapHeaderLength;
        const std::size_t pduSize = length - 1;
        MbapJudgement j;
        j.dropped = at;
        j.replyStart = at;
        j.replyEnd = end;
        j.verdict = MbapVerdict::Judged;
        if (expected.station >= 0 && unit != expected.station) {
            j.judgement = {ReplyVerdict::WrongStation, 0};
            return j;
        }
        // The PDU as the RTU frame the gateway read off the line, so that one rule judges the
        // function, the exception form and the length on both kinds of line.
        std::vector<std::uint8_t> rtu;
        rtu.reserve(pduSize + kRtuOverhead);
        rtu.push_back(unit);
        rtu.insert(rtu.end(), pdu, pdu + pduSize);
        appendCrc(rtu);
        const ReplyJudgement r = judgeReply(rtu.data(), rtu.size(), expected);
        const bool exception = r.verdict == ReplyVerdict::Exception;
        const std::size_t wanted =
            exception ? kExceptionPdu
                      : (expected.length > kRtuOverhead ? expected.length - kRtuOverhead : 0);
        if (r.verdict == ReplyVerdict::Incomplete ||
            (r.verdict != ReplyVerdict::WrongFunction && pduSize != wanted))
            return malformed(at, "MBAP length " + std::to_string(length) +
                                     " disagrees with the reply asked for (" +
                                     std::to_string(wanted + 1) + ")");
        j.judgement = r;
        return j;
    }
}

} // namespace modbus
