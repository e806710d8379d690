#pragma once
// The "参数" frame: reading the coefficient and the two calibration points, writing one of the
// three parameter rows, and computing the coefficient from the calibration readings. The
// computations take plain numbers; the functions taking the window's texts parse and call them.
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

// The range scaling coefficient, in the hundredths its register holds, that a calibration may
// yield and the command line writes: 0.20 to 5.00. (The window writes any 16-bit value.)
constexpr int kLowestCoefficientHundredths = 20;
constexpr int kHighestCoefficientHundredths = 500;

// A parameter row's value as its 16-bit register holds it: rows 0 (the coefficient) and 2 in
// hundredths, scaled and rounded half to even in single precision; negative values wrap into 16
// bits. nullopt for a value that does not fit one register, or a row other than 0-2.
std::optional<std::uint16_t> parameterRegisterValue(float value, int row);

// The write of the coefficient, in hundredths, to register 0x0A04 of the station.
RequestFrame coefficientWriteBody(std::uint8_t station, std::uint16_t hundredths);

struct WriteResult {
    std::optional<RequestFrame> body; // bytes 0-5, or nullopt when refused
    QString message;                  // the refusal, empty when a body is given
};

// The write of txtsetValue(index) (index 0-2) to register 0x0A04 + index. Rows 0 and 2 are sent
// in hundredths; negative values wrap into 16 bits. Anything that cannot be sent as one 16-bit
// register, or a station that is not a byte, is refused.
WriteResult parameterWriteBody(const QString &valueText, const QString &stationText, int index);

enum class RatioRefusal {
    None,
    Inputs,     // a buffer's pH is beyond 32 bits in hundredths
    SamePh,     // the two buffers have the same pH in whole hundredths
    OutOfRange, // the quotient is not a finite single-precision number
};

struct Ratio {
    float value = 0.0f; // the coefficient, when refusal is None
    RatioRefusal refusal = RatioRefusal::None;
    bool ok() const { return refusal == RatioRefusal::None; }
};

// Whether two buffers can calibrate at all: their pH, floored to whole hundredths, must differ.
RatioRefusal bufferRefusal(double phAlk, double phAcid);

// The coefficient from the raw readings in the alkaline and the acid buffer (as the calibration
// registers hold them: a reading above 32768 is a negative value in 16 bits) and the pH of the
// two buffers.
Ratio coefficientRatio(double readingAlk, double readingAcid, double phAlk, double phAcid);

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
