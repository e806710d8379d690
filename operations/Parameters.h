#pragma once
// The "参数" frame: reading the coefficient and the two calibration points, writing one of the
// three parameter rows, and computing the coefficient from the calibration readings.
#include "modbus/RequestFrame.h"
#include "operations/MeasurementQuery.h"
#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

// Row 0 (the coefficient) lives at start + 4, rows 1 and 2 (the calibration points) at start + 1;
// both read one register. A field whose value does not fit a byte sends 0.
RequestFrame coefficientReadBody(const ModbusFields &f);
RequestFrame calibrationReadBody(const ModbusFields &f);

struct WriteResult {
    std::optional<RequestFrame> body; // bytes 0-5, or nullopt when refused
    QString message;                  // the refusal, empty when a body is given
};

// The write of txtsetValue(index) (index 0-2) to register 0x0A04 + index. Rows 0 and 2 are sent
// in hundredths; negative values wrap into 16 bits. Anything that cannot be sent as one 16-bit
// register, or a station that is not a byte, is refused.
WriteResult parameterWriteBody(const QString &valueText, const QString &stationText, int index);

struct RatioResult {
    std::optional<QString> text; // the new txtsetValue(0), or nullopt when refused
    QString message;             // the refusal, empty when a text is given
};

// The coefficient from the two calibration readings a = txtsetValue(1), b = txtsetValue(2) and
// the pH of the two buffers (phAlk = txtVH, phAcid = TXTVL).
RatioResult coefficientRatio(const QString &a, const QString &b, const QString &phAlk,
                             const QString &phAcid);

// The text a parameter read reply puts into txtsetValue(paramIndex).
QString decodeParameter(const std::vector<std::uint8_t> &reply, int paramIndex);

// The shortest decimal text (at most 7 significant digits) that reads back as the same float:
// a plain decimal from 0.0001 to below 10,000,000 in magnitude, an exponent form outside.
QString shortestSingleText(float value);
