#pragma once
// How a reply is accepted. One rule, two named policies of it:
//
// - ReplyPolicy::Matched, for a master that knows what it asked (the command line and the
//   master layer): the expected length, a valid CRC, the station and function asked for, or a
//   well-formed 5-byte exception reply (Modbus over serial line, section 2.5).
// - ReplyPolicy::WindowDecode, the window's decode gate for readings: the armed length is there,
//   those bytes end in their valid CRC, and the function byte lacks the exception bit. Station and
//   function are not compared (the window shows whatever answered), and a short exception reply is
//   not recognised before the armed length (the window waits for its threshold).
//
// Both run the same checks in the same order; the policy only says which of them apply.
#include <cstddef>
#include <cstdint>
#include <string>

namespace modbus {

enum class ReplyVerdict {
    Incomplete,     // fewer bytes than a decision needs: keep reading (or time out)
    Accepted,       // the expected reply
    Exception,      // a sound exception reply; the code is in ReplyJudgement::exceptionCode
    BadCrc,         // the expected length arrived but its CRC does not match
    WrongStation,   // sound CRC, another station answered
    WrongFunction,  // sound CRC, another function than asked (and not its exception)
};

enum class ReplyPolicy {
    Matched,      // length, CRC, station, function, exception form
    WindowDecode, // length and CRC at the armed length, no exception bit
};

struct ReplyExpectation {
    int station = -1;        // the station that must answer; -1 for any (the address read)
    std::uint8_t function = 0;
    std::size_t length = 0;  // the full reply length, CRC included
};

struct ReplyJudgement {
    ReplyVerdict verdict = ReplyVerdict::Incomplete;
    std::uint8_t exceptionCode = 0;
};

// Judges the bytes received so far. Under Matched an exception reply is recognised as soon as its
// 5 bytes are there; otherwise nothing is decided before the expected length. Bytes past it are
// ignored. Under WindowDecode `expected` gives only the armed length.
ReplyJudgement judgeReply(const std::uint8_t *bytes, std::size_t count,
                          const ReplyExpectation &expected,
                          ReplyPolicy policy = ReplyPolicy::Matched);

// The standard meaning of an exception code, e.g. 2 -> "illegal data address".
std::string exceptionMeaning(std::uint8_t code);

// What went wrong, in words, for a verdict that is not Accepted.
std::string verdictText(const ReplyJudgement &judgement);

} // namespace modbus
