#pragma once
// What the virtual sensor reads when started without options (pH 7.00, electrode gain 1.06,
// station 1), as registers, as the window shows them and as frames on the line. One place, so the
// sensor's tests, the end-to-end tests and the fault tests agree on it.
#include "tests/support/ReferenceCrc.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace sensordefaults {

constexpr int kRawReading = 742;   // registers 0 and 1: round(1.06 * 7.00 * 100)
constexpr int kTemperature = 2500; // register 2: 25.00 degrees
constexpr int kCoefficient = 100;  // register 4: 1.00
// Registers 0-4 as the sensor holds them (register 3 is always 0).
inline const QList<int> kRegisters{kRawReading, kRawReading, kTemperature, 0, kCoefficient};

// The boxes txtValue(0)-(2) after a five-register query.
inline const QString kShownPh = QStringLiteral("7.42");
inline const QString kShownTemperature = QStringLiteral("25.00");
inline const QString kShownCoefficient = QStringLiteral("0.100");

inline const QByteArray kQueryTwo = withCrc("010300000002");
inline const QByteArray kTwoRegistersReply = withCrc("01030402E602E6");
inline const QByteArray kFiveRegistersReply = withCrc("01030A02E602E609C400000064");

} // namespace sensordefaults
