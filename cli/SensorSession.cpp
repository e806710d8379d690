/*
 * SensorSession sends Modbus requests over its MasterLine and retries them. Each public method
 * builds a request body and the reply it expects, then hands both to exchange. exchange repeats
 * the transaction up to tries times, each with m_timeoutMs. A stop, a lost device, an accepted
 * reply or a Modbus exception ends the loop at once. Any other failure is retried, and the text of
 * the last verdict stays as the error.
 */
#include "cli/SensorSession.h"

namespace cli {

Outcome SensorSession::exchange(const RequestFrame &body, const modbus::ReplyExpectation &expected,
                                int tries) {
    Outcome out;
    for (int attempt = 0; attempt < tries; ++attempt) {
        const MasterLine::Exchange e = m_line.transact(body, expected, m_timeoutMs);
        if (e.stopped) {
            out.stopped = true;
            out.error = QStringLiteral("stopped");
            return out;
        }
        if (e.deviceGone) {
            out.deviceGone = true;
            out.error = QStringLiteral("port lost: %1: %2").arg(m_line.device(), e.deviceError);
            return out;
        }
        if (e.accepted()) {
            out.ok = true;
            out.reply = e.reply;
            // Clears the verdict text left by earlier failed tries, so a success after a retry
            // reports no error.
            out.error.clear();
            return out;
        }
        out.error = QString::fromStdString(modbus::verdictText(e.judgement));
        // An exception is a real answer from the device, so repeating the same request cannot
        // change it.
        if (e.judgement.verdict == modbus::ReplyVerdict::Exception) {
            out.exception = true;
            return out;
        }
    }
    // Every try failed without an exception: ok stays false and error holds the last try's
    // verdict.
    return out;
}

Outcome SensorSession::readRegisters(std::uint8_t station, std::uint8_t start,
                                     std::uint8_t count) {
    constexpr std::uint8_t kReadHolding = 3;
    const RequestFrame body = modbus::measurementQueryBody(station, kReadHolding, start, count);
    // The expected reply length follows from count, and the station and function must match the
    // request.
    return exchange(body, {station, kReadHolding, std::size_t(modbus::readReplyLength(count))},
                    1 + m_retries);
}

Outcome SensorSession::writeRegister(const RequestFrame &body) {
    // A write single register reply echoes the 8-byte request.
    return exchange(body, {body[0], modbus::kWriteSingleRegister, 8}, 1 + m_retries);
}

Outcome SensorSession::readAddress() {
    // The station slot holds -1, as in changeAddress, where the answering address is not known in
    // advance.
    return exchange(modbus::addressReadBody(),
                    {-1, modbus::kAddressReadFunction, std::size_t(modbus::kWriteReplyLength)},
                    1 + m_retries);
}

// Tried exactly once, whatever m_retries holds.
Outcome SensorSession::changeAddress(const RequestFrame &body) {
    // The sensor may answer from its old or its new address.
    return exchange(body,
                    {-1, modbus::kWriteSingleRegister, std::size_t(modbus::kWriteReplyLength)}, 1);
}

} // namespace cli
