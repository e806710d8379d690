#include "operations/MeasurementQuery.h"

#include "operations/Messages.h"
#include "operations/NumberText.h"

namespace {

bool isNumber(const QString &text) {
    return numtext::isNumber(text.toStdString());
}

} // namespace

std::optional<QString> queryValidationMessage(const ModbusFields &f) {
    if (!isNumber(f.station))
        return QString::fromUtf8(msg::kStationFormat);
    if (!isNumber(f.function))
        return QString::fromUtf8(msg::kFunctionFormat);
    if (!isNumber(f.length))
        return QString::fromUtf8(msg::kLengthFormat);
    if (!isNumber(f.start))
        return QString::fromUtf8(msg::kStartFormat);
    // Only an upper bound: a length of 0 or below is not refused (it is sent as 0).
    if (*numtext::wholePart(f.length.toStdString()) > 7)
        return QString::fromUtf8(msg::kLengthRange);
    return std::nullopt;
}

RequestFrame queryBody(const ModbusFields &f) {
    const std::uint8_t station = numtext::wholePartAsByte(f.station.toStdString()).value_or(0);
    const std::uint8_t function = numtext::roundedAsByte(f.function.toStdString()).value_or(0);
    const std::uint8_t start = numtext::wholePartAsByte(f.start.toStdString()).value_or(0);
    const std::uint8_t length = numtext::wholePartAsByte(f.length.toStdString()).value_or(0);
    return modbus::measurementQueryBody(station, function, start, length);
}

QString hundredthsText(int raw) {
    return QStringLiteral("%1.%2").arg(raw / 100).arg(raw % 100, 2, 10, QLatin1Char('0'));
}

QString thousandthsText(int raw) {
    return QStringLiteral("%1.%2").arg(raw / 1000).arg(raw % 1000, 3, 10, QLatin1Char('0'));
}

QueryDisplay decodeQuery(const std::vector<std::uint8_t> &reply, const QString &startTextNow) {
    QueryDisplay display;
    if (reply.size() < 3)
        return display;

    // The start address shifts the values along the boxes: register 0 of a read from address
    // w >= 1 belongs in box (w-1)*2. Kept in double so a huge start cannot overflow.
    const double whole = numtext::wholePart(startTextNow.toStdString()).value_or(0.0);
    const double offset = whole == 0.0 ? 0.0 : (whole - 1.0) * 2.0;

    // The sensor's readings sit in every other register, so only registers 0, 2, 4, 6 are shown.
    const std::size_t lastIndex = std::size_t(reply[2]) + 1;
    int row = 0;
    for (std::size_t i = 3; i <= lastIndex && i + 1 < reply.size(); i += 4, ++row) {
        const int raw = reply[i] * 256 + reply[i + 1];
        const double slot = row + offset;
        if (slot >= 0.0 && slot <= 3.0) {
            const int box = int(slot);
            display.values[box] = box == 2 ? thousandthsText(raw) : hundredthsText(raw);
        }
        if (row < 4)
            display.blackText[row] = true;
    }
    return display;
}
