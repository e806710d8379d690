#include "master/SensorMaster.h"

#include "master/ReplyExchange.h"
#include "modbus/RequestFrame.h"
#include "operations/DeviceAddress.h"
#include "operations/Parameters.h"
#include <algorithm>
#include <functional>
#include <optional>

namespace master {

namespace {

constexpr std::uint8_t kReadHolding = 0x03;
constexpr std::uint8_t kMaxReadCount = 125; // what one Modbus read may ask for
constexpr std::size_t kWriteEchoLength = 8;

Fault faultOf(const modbus::ReplyJudgement &judgement) {
    switch (judgement.verdict) {
    case modbus::ReplyVerdict::Exception:
        return {Failure::Exception, Flaw::None, judgement.exceptionCode, {}};
    case modbus::ReplyVerdict::BadCrc:
        return {Failure::Unsound, Flaw::BadCrc, 0, {}};
    case modbus::ReplyVerdict::WrongStation:
        return {Failure::Unsound, Flaw::WrongStation, 0, {}};
    case modbus::ReplyVerdict::WrongFunction:
        return {Failure::Unsound, Flaw::WrongFunction, 0, {}};
    case modbus::ReplyVerdict::Incomplete:
    case modbus::ReplyVerdict::Accepted:
        break;
    }
    return {Failure::Timeout, Flaw::None, 0, {}};
}

template <typename T>
using Decode = std::function<std::optional<T>(const std::vector<std::uint8_t> &reply)>;

// A gateway answers for a sensor that stayed silent (0x0B) or for its serial line (0x0A): both are
// silence, not the sensor's answer, and are retried as a timeout.
constexpr std::uint8_t kGatewayPathUnavailable = 0x0A;
constexpr std::uint8_t kGatewayTargetSilent = 0x0B;

// Up to `tries` exchanges of one request. A timeout, an unsound reply or an accepted reply that
// does not decode (flawed as `undecodable`) leads to the next try; anything else ends the call.
template <typename T>
Outcome<T> ask(line::Line &line, const Timing &timing, std::uint16_t &transaction,
               const RequestFrame &body, const modbus::ReplyExpectation &expected, int tries,
               const Decode<T> &decode, Flaw undecodable) {
    Outcome<T> out;
    for (int attempt = 0; attempt < tries; ++attempt) {
        const Exchange e = exchange(line, body, expected, timing.timeoutMs, transaction);
        ++out.attempts;
        switch (e.status) {
        case line::LineStatus::DeviceGone:
            out.fault = {Failure::DeviceGone, Flaw::None, 0, line.deviceError()};
            return out;
        case line::LineStatus::Stopped:
            out.fault = {Failure::Stopped, Flaw::None, 0, {}};
            return out;
        case line::LineStatus::Timeout:
            out.fault = {Failure::Timeout, Flaw::None, 0, {}};
            continue;
        case line::LineStatus::Lost:
            out.fault = {Failure::Timeout, Flaw::None, 0, line.deviceError()};
            continue;
        case line::LineStatus::Ok:
            break;
        }
        if (!e.malformed.empty()) {
            out.fault = {Failure::Unsound, Flaw::Malformed, 0, QString::fromStdString(e.malformed)};
            continue;
        }
        if (e.judgement.verdict == modbus::ReplyVerdict::Accepted) {
            out.value = decode(e.reply);
            if (out.value) {
                out.fault = {};
                return out;
            }
            out.fault = {Failure::Unsound, undecodable, 0, {}};
            continue;
        }
        out.fault = faultOf(e.judgement);
        if (out.fault.failure == Failure::Exception) {
            const std::uint8_t code = out.fault.exceptionCode;
            if (code != kGatewayPathUnavailable && code != kGatewayTargetSilent)
                return out;
            out.fault = {Failure::Timeout, Flaw::None, code,
                         code == kGatewayTargetSilent
                             ? QStringLiteral("the gateway had no answer from the sensor")
                             : QStringLiteral("the gateway's serial line is unavailable")};
        }
    }
    return out;
}

template <typename T> Outcome<T> refused(const QString &why) {
    Outcome<T> out;
    out.fault = {Failure::Refused, Flaw::None, 0, why};
    return out;
}

// The registers of a read reply, when its byte count is that of `count` registers.
std::optional<std::vector<std::uint16_t>> registersOf(const std::vector<std::uint8_t> &reply,
                                                      std::uint8_t count) {
    const std::size_t bytes = 2 * std::size_t(count);
    if (reply.size() < 3 + bytes || std::size_t(reply[2]) != bytes)
        return std::nullopt;
    std::vector<std::uint16_t> values;
    for (std::size_t k = 0; k < std::size_t(count); ++k)
        values.push_back(unsignedRegister(reply[3 + 2 * k], reply[4 + 2 * k]));
    return values;
}

int triesFor(const Timing &timing) {
    return 1 + std::max(0, timing.retries);
}

// What a write's own outcome settles without a read-back: a refusal or an exception reply is a
// no; after a failed port or a stop no read-back is made. Anything else, a confirmation too, is
// read back.
std::optional<WriteState> settledWithoutReadBack(const Fault &write) {
    switch (write.failure) {
    case Failure::Refused:
    case Failure::Exception:
        return WriteState::NotWritten;
    case Failure::DeviceGone:
    case Failure::Stopped:
        return WriteState::Unknown;
    case Failure::None:
    case Failure::Timeout:
    case Failure::Unsound:
        break;
    }
    return std::nullopt;
}

// A read-back that ends the judging: the port failed, or the user stopped.
bool readBackCutShort(const Fault &readBack) {
    return readBack.failure == Failure::DeviceGone || readBack.failure == Failure::Stopped;
}

} // namespace

Outcome<std::vector<std::uint16_t>>
SensorMaster::readRegisters(std::uint8_t station, std::uint8_t start, std::uint8_t count) {
    if (count < 1 || count > kMaxReadCount)
        return refused<std::vector<std::uint16_t>>(
            QStringLiteral("a read asks for 1 to 125 registers, not %1").arg(count));
    const RequestFrame body = modbus::measurementQueryBody(station, kReadHolding, start, count);
    return ask<std::vector<std::uint16_t>>(
        m_line, m_timing, m_transaction, body,
        {station, kReadHolding, std::size_t(modbus::readReplyLength(count))}, triesFor(m_timing),
        [count](const std::vector<std::uint8_t> &reply) { return registersOf(reply, count); },
        Flaw::MissingRegisters);
}

Outcome<std::uint16_t> SensorMaster::readRegister(std::uint8_t station, std::uint8_t reg) {
    const Outcome<std::vector<std::uint16_t>> read = readRegisters(station, reg, 1);
    Outcome<std::uint16_t> out;
    out.fault = read.fault;
    out.attempts = read.attempts;
    if (read.value)
        out.value = read.value->front();
    return out;
}

Outcome<SensorRecord> SensorMaster::readRecord(std::uint8_t station) {
    const RequestFrame body =
        modbus::measurementQueryBody(station, kReadHolding, kRecordStart, kRecordCount);
    return ask<SensorRecord>(
        m_line, m_timing, m_transaction, body,
        {station, kReadHolding, std::size_t(modbus::readReplyLength(kRecordCount))},
        triesFor(m_timing), decodeSensorRecord, Flaw::MissingRegisters);
}

Outcome<std::uint16_t> SensorMaster::writeCoefficient(std::uint8_t station,
                                                      std::uint16_t hundredths) {
    const RequestFrame body = coefficientWriteBody(station, hundredths);
    // A write single register reply repeats the request: register and value included.
    auto echo = [body](const std::vector<std::uint8_t> &reply) -> std::optional<std::uint16_t> {
        if (!std::equal(body.begin() + 2, body.begin() + 6, reply.begin() + 2))
            return std::nullopt;
        return unsignedRegister(reply[4], reply[5]);
    };
    return ask<std::uint16_t>(m_line, m_timing, m_transaction, body,
                              {station, modbus::kWriteSingleRegister, kWriteEchoLength},
                              triesFor(m_timing), echo, Flaw::NotEcho);
}

Outcome<std::uint8_t> SensorMaster::readAddress() {
    auto address = [](const std::vector<std::uint8_t> &reply) -> std::optional<std::uint8_t> {
        return reply[3];
    };
    return ask<std::uint8_t>(
        m_line, m_timing, m_transaction, modbus::addressReadBody(),
        {-1, modbus::kAddressReadFunction, std::size_t(modbus::kWriteReplyLength)},
        triesFor(m_timing), address, Flaw::None);
}

CoefficientWrite SensorMaster::setCoefficient(std::uint8_t station, std::uint16_t hundredths) {
    CoefficientWrite out;
    out.write = writeCoefficient(station, hundredths);
    if (const auto settled = settledWithoutReadBack(out.write.fault)) {
        out.state = *settled;
        return out;
    }
    out.readBack = readRegister(station, kCoefficientRegister);
    if (out.readBack.ok())
        out.state =
            *out.readBack.value == hundredths ? WriteState::Written : WriteState::NotWritten;
    else if (out.write.ok() && !readBackCutShort(out.readBack.fault))
        out.state = WriteState::Written; // the sensor's echo said so; only the check is missing
    else
        out.state = WriteState::Unknown;
    return out;
}

AddressChange SensorMaster::changeAddress(int from, int to) {
    AddressChange out;
    const StationChange body = addressChangeBody(from, to);
    if (!body.body) {
        out.state = WriteState::NotWritten;
        out.change = refused<std::uint8_t>(
            QStringLiteral("cannot move station %1 to %2: addresses are %3 to %4")
                .arg(from)
                .arg(to)
                .arg(kLowestAddress)
                .arg(kHighestAddress));
        return out;
    }
    // The sensor confirms from its new address, so any station's confirmation is taken.
    auto confirmer = [](const std::vector<std::uint8_t> &reply) -> std::optional<std::uint8_t> {
        return reply[0];
    };
    out.change = ask<std::uint8_t>(
        m_line, m_timing, m_transaction, *body.body,
        {-1, modbus::kWriteSingleRegister, std::size_t(modbus::kWriteReplyLength)}, 1, confirmer,
        Flaw::None);
    if (const auto settled = settledWithoutReadBack(out.change.fault)) {
        out.state = *settled;
        return out;
    }
    // Confirmed, lost or garbled alike: only an answer at the new address shows the move.
    out.check = readRegister(std::uint8_t(to), 0);
    if (out.check.ok()) {
        out.state = WriteState::Written;
        return out;
    }
    out.state = WriteState::Unknown;
    if (readBackCutShort(out.check.fault))
        return out;
    // Silent at the new address: a sensor still answering at the old one did not move.
    out.oldCheck = readRegister(std::uint8_t(from), 0);
    if (out.oldCheck.ok())
        out.state = WriteState::NotWritten;
    return out;
}

} // namespace master
