#pragma once
// One request and its reply over a Transport, in the line's framing:
// - RTU: the request's CRC completed and sent, the bytes gathered until modbus::judgeReply
//   decides (the expected length, or a well-formed exception reply) or the timeout passes;
// - MBAP: the request's PDU sent under a new transaction id and the station as unit id, the
//   bytes gathered until modbus::judgeMbapReply finds this transaction's reply; late replies to
//   earlier requests are dropped and the wait goes on.
// A reply may come in any number of pieces. Either way the reply is handed on as the RTU frame
// (station, PDU, CRC), so decoding it does not depend on the line. When the rest of a reply may
// still come (an RTU timeout, an MBAP frame cut by the timeout or unreadable), the line is told,
// so that it is not read as the next request's reply.
#include "modbus/ReplyAcceptance.h"
#include "modbus/RequestFrame.h"
#include "serial/Transport.h"
#include <cstdint>
#include <string>
#include <vector>

namespace master {

struct Exchange {
    // Ok when the reply was judged (see judgement), or the stream was malformed (see malformed);
    // otherwise why the exchange ended without either.
    LineStatus status = LineStatus::Timeout;
    modbus::ReplyJudgement judgement; // Incomplete unless status is Ok
    std::vector<std::uint8_t> reply;  // the RTU frame; once judged, cut at the reply's end
    std::string malformed;            // why a gateway's stream held no reply (MBAP only)
};

// timeoutMs runs from the moment the request has gone. `transaction` is the last MBAP
// transaction id used on this line; an MBAP exchange takes the next one.
Exchange exchange(Transport &line, RequestFrame request, const modbus::ReplyExpectation &expected,
                  int timeoutMs, std::uint16_t &transaction);

} // namespace master
