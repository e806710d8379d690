#pragma once
// One request and its reply over a line, in the line's framing (master/ReplyFraming.h): the
// request encoded and sent, the bytes gathered in any number of pieces until the framing judges
// them or finds the stream unreadable, or the timeout passes. One loop for every framing, so a
// transparent gateway (RTU framing on a TCP line) needs nothing of its own. When the rest of a
// reply may still come (a timeout, a frame cut or unreadable), the line is told, so that it is not
// read as the next request's reply.
#include "line/Line.h"
#include "modbus/ReplyAcceptance.h"
#include "modbus/RequestFrame.h"
#include <cstdint>
#include <string>
#include <vector>

namespace master {

struct Exchange {
    // Ok when the reply was judged (see judgement), or the stream was malformed (see malformed);
    // otherwise why the exchange ended without either.
    line::LineStatus status = line::LineStatus::Timeout;
    modbus::ReplyJudgement judgement; // Incomplete unless status is Ok
    std::vector<std::uint8_t> reply;  // once judged, the RTU frame cut at the reply's end
    std::string malformed;            // why a gateway's stream held no reply (MBAP only)
};

// timeoutMs runs from the moment the request has gone. `transaction` is the last MBAP
// transaction id used on this line; an MBAP exchange takes the next one.
Exchange exchange(line::Line &line, RequestFrame request, const modbus::ReplyExpectation &expected,
                  int timeoutMs, std::uint16_t &transaction);

} // namespace master
