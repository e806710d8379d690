/*
 * Decodes the registers of a Modbus read reply. Byte 2 holds the byte count, and register k sits
 * at bytes 3+2k and 4+2k, high byte first.
 */
#include "operations/SensorRecord.h"

#include "operations/MeasurementQuery.h"

std::optional<std::uint16_t> replyRegister(const std::vector<std::uint8_t> &reply, int k) {
    if (k < 0 || reply.size() < 3)
        return std::nullopt;
    const std::size_t at = 3 + 2 * static_cast<std::size_t>(k);
    // The byte count must cover the register as well as the bytes received.
    if (static_cast<std::size_t>(reply[2]) < at - 1 || reply.size() < at + 2)
        return std::nullopt;
    return unsignedRegister(reply[at], reply[at + 1]);
}

std::optional<SensorRecord> decodeSensorRecord(const std::vector<std::uint8_t> &reply) {
    if (reply.size() < 3 + 2 * std::size_t(kRecordCount) || reply[2] != 2 * kRecordCount)
        return std::nullopt;
    auto reg = [&](int k) { return std::pair{reply[3 + 2 * k], reply[4 + 2 * k]}; };
    SensorRecord r;
    r.phHundredths = unsignedRegister(reg(0).first, reg(0).second);
    r.raw = signedRegister(reg(1).first, reg(1).second);
    r.temperatureHundredths = signedRegister(reg(2).first, reg(2).second);
    r.coefficientHundredths = unsignedRegister(reg(4).first, reg(4).second);
    return r;
}

QString signedHundredthsText(int value) {
    return value < 0 ? QLatin1Char('-') + hundredthsText(-value) : hundredthsText(value);
}
