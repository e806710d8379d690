/*
 * Encodes a request and judges the bytes gathered for each of the two framings. RTU completes the
 * CRC in place and judges pending without consuming any of it. MBAP wraps the body under a fresh
 * transaction id, judges the stream against that id, and erases from the front what the judgement
 * marks as dropped. A judged MBAP reply is rebuilt as an RTU frame with a CRC. The transaction
 * counter is a reference held across exchanges, and read() matches on the id taken by the last
 * encode(), so encode must come first.
 */
#include "master/ReplyFraming.h"

#include "modbus/Crc16.h"
#include "modbus/Mbap.h"

namespace master {

namespace {
constexpr std::size_t kExceptionLength = 5;
constexpr std::size_t kBodyLength = 6; // station, function and four bytes: RequestFrame's body
constexpr std::size_t kMbapHeaderLength = 6; // before the unit id
} // namespace

line::Frame RtuFraming::encode(RequestFrame request) {
    std::uint8_t hi = 0, lo = 0;
    // The frame sent is the request after completeFrame. hi and lo are only its outputs and are
    // not used here.
    modbus::completeFrame(request, hi, lo);
    return line::Frame(request.begin(), request.end());
}

ReplyReading RtuFraming::read(std::vector<std::uint8_t> &pending,
                              const modbus::ReplyExpectation &expected) {
    ReplyReading r;
    r.judgement = modbus::judgeReply(pending.data(), pending.size(), expected);
    if (r.judgement.verdict == modbus::ReplyVerdict::Incomplete)
        return r;
    r.state = ReplyReading::State::Judged;
    // Bytes past the reply are noise on the line, not part of the answer.
    const std::size_t keep =
        r.judgement.verdict == modbus::ReplyVerdict::Exception ? kExceptionLength : expected.length;
    r.reply.assign(pending.begin(),
                   pending.begin() + std::ptrdiff_t(std::min(keep, pending.size())));
    return r;
}

std::size_t RtuFraming::missing(std::size_t have, const modbus::ReplyExpectation &expected) const {
    return expected.length > have ? expected.length - have : 0;
}

line::Frame MbapFraming::encode(RequestFrame request) {
    // The id wraps as a uint16_t, from 65535 to 0. With the counter at 7 the request goes as 8,
    // and the counter stays at 8 for the next exchange.
    m_id = ++m_transaction;
    return modbus::mbapFrame(m_id, request[0], request.data() + 1, kBodyLength - 1);
}

ReplyReading MbapFraming::read(std::vector<std::uint8_t> &pending,
                               const modbus::ReplyExpectation &expected) {
    ReplyReading r;
    const modbus::MbapJudgement j =
        modbus::judgeMbapReply(pending.data(), pending.size(), m_id, expected);
    switch (j.verdict) {
    case modbus::MbapVerdict::Malformed:
        r.state = ReplyReading::State::Malformed;
        r.malformed = j.reason;
        // Marked as leftover so the line is told and the rest of the stream is not read as the
        // next reply.
        r.leftover = true;
        return r;
    case modbus::MbapVerdict::Judged:
        r.state = ReplyReading::State::Judged;
        r.judgement = j.judgement;
        // Bytes past the reply begin a frame that would be cut when they are dropped here.
        r.leftover = pending.size() > j.replyEnd;
        // The 6 header bytes are skipped, leaving the unit id and the PDU. appendCrc then gives
        // the RTU frame the decoders expect.
        r.reply.assign(pending.begin() + std::ptrdiff_t(j.replyStart + kMbapHeaderLength),
                       pending.begin() + std::ptrdiff_t(j.replyEnd));
        modbus::appendCrc(r.reply);
        return r;
    case modbus::MbapVerdict::Incomplete:
        break;
    }
    // Erases only while the reply is incomplete, so pending holds just the frame under way.
    pending.erase(pending.begin(), pending.begin() + std::ptrdiff_t(j.dropped));
    return r;
}

} // namespace master
