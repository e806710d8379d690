#include "master/ReplyExchange.h"

#include "modbus/Crc16.h"
#include <QElapsedTimer>

namespace master {

namespace {
constexpr std::size_t kExceptionLength = 5;
} // namespace

Exchange exchange(Transport &line, RequestFrame request, const modbus::ReplyExpectation &expected,
                  int timeoutMs) {
    std::uint8_t hi = 0, lo = 0;
    modbus::completeFrame(request, hi, lo);

    Exchange e;
    e.status = line.send(request);
    if (e.status != LineStatus::Ok)
        return e;

    QElapsedTimer clock;
    clock.start();
    for (;;) {
        e.judgement = modbus::judgeReply(e.reply.data(), e.reply.size(), expected);
        if (e.judgement.verdict != modbus::ReplyVerdict::Incomplete)
            break;
        const qint64 left = timeoutMs - clock.elapsed();
        if (left <= 0) {
            e.status = LineStatus::Timeout;
            return e;
        }
        const std::size_t missing =
            expected.length > e.reply.size() ? expected.length - e.reply.size() : 0;
        Received more = line.receive(int(left), missing);
        if (more.status != LineStatus::Ok) {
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

} // namespace master
