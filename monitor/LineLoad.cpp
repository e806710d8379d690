/*
 * Estimates the share of the line's time that polling takes: one exchange is an 8-byte request
 * plus the read reply of kRecordCount registers, two inter-frame silences and an assumed
 * turnaround, and each sensor adds that time divided by its interval.
 */
#include "monitor/LineLoad.h"

#include "modbus/RequestFrame.h"
#include "operations/SensorRecord.h"
#include "serial/LineTiming.h"

#include <algorithm>

namespace monitor {

qint64 exchangeMicroseconds(int baud) {
    constexpr qint64 kRequestBytes = 8;
    const qint64 replyBytes = modbus::readReplyLength(kRecordCount);
    const qint64 frames = linetiming::lineTimeUs(kRequestBytes + replyBytes, baud);
    return frames + 2 * linetiming::silenceUs(baud) + kAssumedTurnaroundUs;
}

double lineLoad(const MonitorConfig &config) {
    const double exchange = double(exchangeMicroseconds(config.line.baud));
    double load = 0;
    for (const SensorConfig &s : config.sensors)
        load += exchange / (double(std::max<qint64>(1, s.intervalMs)) * 1000.0);
    return load;
}

std::optional<QString> lineLoadWarning(const MonitorConfig &config) {
    const double load = lineLoad(config);
    // A load exactly at kMaxLineLoad still passes.
    if (load <= kMaxLineLoad)
        return std::nullopt;
    return QStringLiteral("the sensors ask for %1% of the line's time at %2 baud (a poll takes "
                          "about %3 ms), more than %4%: polls will fall behind their intervals")
        .arg(qRound(load * 100))
        .arg(config.line.baud)
        .arg(double(exchangeMicroseconds(config.line.baud)) / 1000.0, 0, 'f', 1)
        .arg(qRound(kMaxLineLoad * 100));
}

} // namespace monitor
