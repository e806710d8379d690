#pragma once
// Modbus TCP framing: the MBAP header before a PDU, and the judging of a gateway's reply.
//   transaction id (2) | protocol id 0 (2) | length (2): unit id + PDU | unit id (1) | PDU
// There is no CRC: TCP guards the bytes. The transaction id is what ties a reply to its request,
// so a late reply to an earlier request is recognised and dropped, not taken for this one.
//
// Nothing here allocates after what arrived: a header is judged by its 7 bytes, and a length no
// Modbus frame can have (0, 1, or past 254) is refused at once, so a junk stream ends the try
// instead of being waited for.
#include "modbus/ReplyAcceptance.h"
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace modbus {

constexpr std::size_t kMbapHeaderLength = 7; // unit id included
constexpr std::size_t kMaxMbapLength = 254;  // unit id + the longest PDU (253)

// A frame, request or reply alike: the MBAP header for `unit` and `transaction`, then the PDU.
std::vector<std::uint8_t> mbapFrame(std::uint16_t transaction, std::uint8_t unit,
                                      const std::uint8_t *pdu, std::size_t pduSize);

enum class MbapVerdict {
    Incomplete, // keep reading: no frame of this request's transaction is whole yet
    Judged,     // this request's reply is whole; see judgement
    Malformed,  // the stream cannot hold a Modbus TCP reply here; see reason
};

struct MbapJudgement {
    MbapVerdict verdict = MbapVerdict::Incomplete;
    ReplyJudgement judgement;   // with Judged: Accepted, Exception, WrongStation or WrongFunction
    std::size_t dropped = 0;    // bytes of whole frames of other transactions (late replies) before
                                // the point reached; the caller may discard them
    std::size_t replyStart = 0; // with Judged: where the reply's frame starts
    std::size_t replyEnd = 0;   // with Judged: one past its end (bytes beyond belong to no one)
    std::string reason;         // with Malformed
};

// Judges the bytes received so far for the request of `transaction`. `expected` is as for the
// RTU reply (station = unit id, -1 for any; length of the RTU reply, CRC included), so the PDU is
// held to the same rules: the function asked for or its exception, and a length that is exactly
// that of the reply asked for, as the MBAP length field must say too.
MbapJudgement judgeMbapReply(const std::uint8_t *bytes, std::size_t count,
                             std::uint16_t transaction, const ReplyExpectation &expected);

} // namespace modbus
