#include "master/ReplyExchange.h"

#include "master/ReplyFraming.h"
#include <QElapsedTimer>

namespace master {

namespace {

Exchange exchangeIn(ReplyFraming &framing, line::Line &line, const RequestFrame &request,
                    const modbus::ReplyExpectation &expected, int timeoutMs) {
    Exchange e;
    e.status = line.send(framing.encode(request));
    if (e.status != line::LineStatus::Ok)
        return e;

    // What arrived and is not yet known to belong to no request of ours: on a Modbus TCP line
    // never more than one frame (at most 260 bytes, its length checked at its header) and the
    // piece that completed it.
    std::vector<std::uint8_t> pending;
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        ReplyReading reading = framing.read(pending, expected);
        if (reading.state != ReplyReading::State::Incomplete) {
            if (reading.leftover)
                line.replyAbandoned();
            e.judgement = reading.judgement;
            e.reply = std::move(reading.reply);
            e.malformed = std::move(reading.malformed);
            return e;
        }
        const qint64 left = timeoutMs - clock.elapsed();
        line::Received more =
            left > 0 ? line.receive(int(left), framing.missing(pending.size(), expected))
                     : line::Received{line::LineStatus::Timeout, {}};
        if (more.status != line::LineStatus::Ok) {
            if (more.status == line::LineStatus::Timeout && framing.restMayCome(pending))
                line.replyAbandoned();
            e.status = more.status;
            return e;
        }
        pending.insert(pending.end(), more.bytes.begin(), more.bytes.end());
    }
}

} // namespace

Exchange exchange(line::Line &line, RequestFrame request, const modbus::ReplyExpectation &expected,
                  int timeoutMs, std::uint16_t &transaction) {
    if (line.framing() == line::Framing::Mbap) {
        MbapFraming mbap(transaction);
        return exchangeIn(mbap, line, request, expected, timeoutMs);
    }
    RtuFraming rtu;
    return exchangeIn(rtu, line, request, expected, timeoutMs);
}

} // namespace master
