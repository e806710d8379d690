#pragma once
// The "循环" polling: the interval typed into the timer box, and the texts a tick rewrites.
#include <QString>
#include <optional>

struct IntervalResult {
    std::optional<int> intervalMs;
    QString message; // empty when accepted
};

// Accepts a whole part of 50 to 60000; the interval is the text rounded half to even, so
// "60000.7" runs at 60001 ms.
IntervalResult pollingInterval(const QString &timerText);

// The data length a tick sends: "1" when the box does not hold a number, else the box unchanged.
QString dataLengthForTick(const QString &dataLengthText);

// The tick counter wraps to "0" once its value exceeds 65535, else it stays as it is.
QString counterAfterWrap(const QString &counterText);
// The counter's value plus one, as decimal text.
QString counterIncremented(const QString &counterText);
