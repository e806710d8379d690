#include "master/ReplyExchange.h"

#include "modbus/Crc16.h"
#include "modbus/Mbap.h"
#include <QElapsedTimer>

namespace master {

namespace {

constexpr std::size_t kExceptionLength = 5;
constexpr std::size_t kBodyLength = 6; // station, function and four bytes: RequestFrame's body

std::size_t missingOf(const modbus::ReplyExpectation &expected, std::size_t have) {
    return expected.length > have ? expected.length - have : 0;
}

Exchange rtuExchange(Transport &line, RequestFrame request,
                     const modbus::ReplyExpectation &expected, int timeoutMs) {
    std::uint8_t hi = 0, lo = 0;
    modbus::completeFrame(request, hi, lo);

    Exchange e;
    e.status = line.send(Frame(request.begin(), request.end()));
    if (e.status != LineStatus::Ok)
        return e;

    QElapsedTimer clock;
    clock.start();
    for (;;) {
        e.judgement = modbus::judgeReply(e.reply.data(), e.reply.size(), expected);
        if (e.judgement.verdict != modbus::ReplyVerdict::Incomplete)
            break;
        const qint64 left = timeoutMs - clock.elapsed();
        Received more = left > 0 ? line.receive(int(left), missingOf(expected, e.reply.size()))
                                 : Received{LineStatus::Timeout, {}};
        if (more.status != LineStatus::Ok) {
            // RTU carries no transaction id: a reply still on its way would be taken for the
            // next request's.
            if (more.status == LineStatus::Timeout)
                line.replyAbandoned();
            e.status = more.status;
            return e;
        }
        e.reply.insert(e.reply.end(), more.bytes.begin(), more.bytes.end());
    }
    // Bytes past the reply are noise on the line, not part of the answer.
    const std::size_t keep =
        e.judgement.verdict == modbus::ReplyVerdict::Exception ? kExceptionLength : expected.length;
    if (e.reply.size() > keep)
        e.reply.resize(keep);
    return e;
}

Exchange mbapExchange(Transport &line, const RequestFrame &request,
                      const modbus::ReplyExpectation &expected, int timeoutMs,
                      std::uint16_t &transaction) {
    const std::uint16_t id = ++transaction;
    Exchange e;
    e.status = line.send(modbus::mbapFrame(id, request[0], request.data() + 1, kBodyLength - 1));
    if (e.status != LineStatus::Ok)
        return e;

    // What arrived and is not yet known to be another transaction's: never more than one frame
    // (at most 260 bytes, its length checked at its header) and the piece that completed it.
    std::vector<std::uint8_t> pending;
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        const modbus::MbapJudgement j =
            modbus::judgeMbapReply(pending.data(), pending.size(), id, expected);
        if (j.verdict == modbus::MbapVerdict::Malformed) {
            line.replyAbandoned();
            e.malformed = j.reason;
            return e;
        }
        if (j.verdict == modbus::MbapVerdict::Judged) {
            // Bytes past the reply begin a frame that would be cut when they are dropped here.
            if (pending.size() > j.replyEnd)
                line.replyAbandoned();
            e.judgement = j.judgement;
            // The reply as the RTU frame it stands for: the unit id as station, the PDU, a CRC.
            e.reply.assign(pending.begin() + std::ptrdiff_t(j.replyStart + 6),
                           pending.begin() + std::ptrdiff_t(j.replyEnd));
            modbus::appendCrc(e.reply);
            return e;
        }
        pending.erase(pending.begin(), pending.begin() + std::ptrdiff_t(j.dropped));
        const qint64 left = timeoutMs - clock.elapsed();
        // No line time to wait out on TCP: whatever has come is taken as it comes.
        Received more = left > 0 ? line.receive(int(left), 0) : Received{LineStatus::Timeout, {}};
        if (more.status != LineStatus::Ok) {
            // A late reply that comes whole is dropped by its transaction id; one cut by the
            // timeout would leave its tail to be read as the next frame's header.
            if (more.status == LineStatus::Timeout && !pending.empty())
                line.replyAbandoned();
            e.status = more.status;
            return e;
        }
        pending.insert(pending.end(), more.bytes.begin(), more.bytes.end());
    }
}

} // namespace

Exchange exchange(Transport &line, RequestFrame request, const modbus::ReplyExpectation &expected,
                  int timeoutMs, std::uint16_t &transaction) {
    if (line.framing() == Framing::Mbap)
        return mbapExchange(line, request, expected, timeoutMs, transaction);
    return rtuExchange(line, request, expected, timeoutMs);
}

} // namespace master
