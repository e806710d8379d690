/*
 * Turns the polling texts into what a tick uses: the interval in milliseconds or a refusal
 * message, the data length to send, and the tick counter's wrap and increment. Each function takes
 * a box's text and returns a result or a new text, and none keeps state between calls.
 */
#include "operations/Polling.h"

#include "operations/Messages.h"
#include "operations/NumberText.h"

#include <QLocale>
#include <cmath>

namespace {

// Only the program writes the counter, so a text that is not a number is taken as 0.
double counterValue(const QString &counterText) {
    return numtext::parseNumber(counterText.toStdString()).value_or(0.0);
}

// The bound 9.0e15 lies below 2^53, so any whole value under it fits qint64 and converts exactly.
// Other values take the shortest 'g' text that reads back the same.
QString decimalText(double value) {
    // Whole values print as integers ("65536", never "6.5536e+04").
    if (value == std::floor(value) && std::fabs(value) < 9.0e15)
        return QString::number(static_cast<qint64>(value));
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

} // namespace

IntervalResult pollingInterval(const QString &timerText) {
    const std::string text = timerText.toStdString();
    const std::optional<double> value = numtext::parseNumber(text);
    if (!value)
        return {std::nullopt, QString::fromUtf8(msg::kIntervalFormat)};
    // The range is checked on the whole part only, so "60000.7" passes here and then rounds to
    // 60001.
    const double whole = *numtext::wholePart(text);
    if (whole > 60000 || whole < 50)
        return {std::nullopt, QString::fromUtf8(msg::kIntervalRange)};
    return {numtext::roundHalfEvenToInt32(*value), QString()};
}

QString dataLengthForTick(const QString &dataLengthText) {
    return numtext::isNumber(dataLengthText.toStdString()) ? dataLengthText : QStringLiteral("1");
}

QString counterAfterWrap(const QString &counterText) {
    if (!numtext::isNumber(counterText.toStdString()))
        return QStringLiteral("0");
    // With 65535 the counter stays and is incremented to 65536, and the next tick wraps it to "0".
    return counterValue(counterText) > 65535 ? QStringLiteral("0") : counterText;
}

QString counterIncremented(const QString &counterText) {
    return decimalText(counterValue(counterText) + 1.0);
}
