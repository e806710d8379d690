/*
 * Decides what a received Modbus RTU reply is, from the bytes so far and what was asked.
 * judgeReply runs the exception-form, length, CRC, station and function checks in one fixed order,
 * the policy switching some of them off, and exceptionMeaning and verdictText turn a judgement
 * into words.
 */
#include "modbus/ReplyAcceptance.h"

#include "modbus/Crc16.h"

namespace modbus {

namespace {

bool stationMatches(std::uint8_t station, const ReplyExpectation &expected) {
    return expected.station < 0 || station == expected.station;
}

constexpr std::size_t kExceptionLength = 5;

} // namespace

ReplyJudgement judgeReply(const std::uint8_t *bytes, std::size_t count,
                          const ReplyExpectation &expected, ReplyPolicy policy) {
    const bool matched = policy == ReplyPolicy::Matched;
    // Under Matched an exception is taken as soon as 5 bytes hold the station, the asked function
    // with bit 0x80 set, a code and a valid CRC over those 5, even when a longer reply was
    // expected; asking 0x03 makes 0x83 the exception function.
    if (matched && count >= kExceptionLength && bytes[1] == (expected.function | 0x80) &&
        stationMatches(bytes[0], expected) && endsWithValidCrc(bytes, kExceptionLength))
        return {ReplyVerdict::Exception, bytes[2]};
    // Below 4 bytes there is no station, function and CRC to check.
    if (count < expected.length || expected.length < 4)
        return {};
    // Only the first expected.length bytes are covered, so bytes past them never change the
    // verdict.
    if (!endsWithValidCrc(bytes, expected.length))
        return {ReplyVerdict::BadCrc, 0};
    if (!matched) {
        // The window only refuses what the sensor marked as an exception.
        if (bytes[1] & 0x80)
            return {ReplyVerdict::Exception, bytes[2]};
        return {ReplyVerdict::Accepted, 0};
    }
    // Station is tested before function, so another station's reply with a sound CRC is
    // WrongStation even when its function differs too.
    if (!stationMatches(bytes[0], expected))
        return {ReplyVerdict::WrongStation, 0};
    if (bytes[1] != expected.function)
        return {ReplyVerdict::WrongFunction, 0};
    return {ReplyVerdict::Accepted, 0};
}

std::string exceptionMeaning(std::uint8_t code) {
    switch (code) {
    case 1: return "illegal function";
    case 2: return "illegal data address";
    case 3: return "illegal data value";
    case 4: return "server device failure";
    case 5: return "acknowledge";
    case 6: return "server device busy";
    case 8: return "memory parity error";
    case 10: return "gateway path unavailable";
    case 11: return "gateway target device failed to respond";
    // Codes 7, 9, 0 and anything above 11 land here.
    default: return "unknown exception";
    }
}

std::string verdictText(const ReplyJudgement &judgement) {
    switch (judgement.verdict) {
    // An Incomplete judgement is only put into words once waiting has ended, hence "timeout".
    case ReplyVerdict::Incomplete: return "timeout";
    case ReplyVerdict::Accepted: return "ok";
    case ReplyVerdict::Exception:
        return "exception " + std::to_string(judgement.exceptionCode) + " (" +
               exceptionMeaning(judgement.exceptionCode) + ")";
    case ReplyVerdict::BadCrc: return "bad CRC";
    case ReplyVerdict::WrongStation: return "reply from another station";
    case ReplyVerdict::WrongFunction: return "reply with another function";
    }
    // Reached only for a value that is none of the listed enumerators.
    return "unknown";
}

} // namespace modbus
