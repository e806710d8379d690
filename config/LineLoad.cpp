/*
 * Estimates the share of the RS-485 line's time the configured polls take. One exchange's time at
 * the line's rate is the request and reply frames, two silences and an assumed turnaround. Each
 * sensor adds that time divided by its interval. Behind a gateway the rate is rs485_baud, and
 * without it the load is unknown; lineLoadWarning and lineLoadUnknown turn the estimate into
 * messages.
 */
#include "config/LineLoad.h"

#include "line/LineAddress.h"
#include "modbus/RequestFrame.h"
#include "modbus/RtuTiming.h"

#include <algorithm>

namespace config {

qint64 exchangeMicroseconds(int baud) {
    // A register read request is address, function, start, count and CRC: 8 bytes.
    constexpr qint64 kRequestBytes = 8;
    const qint64 replyBytes = modbus::readReplyLength(kPolledRegisters);
    const qint64 frames = modbus::lineTimeUs(kRequestBytes + replyBytes, baud);
    // One silence is counted for each of the two frames.
    return frames + 2 * modbus::silenceUs(baud) + kAssumedTurnaroundUs;
}

std::optional<int> rs485Rate(const LineConfig &line) {
    if (!::line::looksLikeGateway(line.port))
        return line.baud;
    if (line.rs485Baud > 0)
        return line.rs485Baud;
    return std::nullopt;
}

std::optional<double> lineLoad(const MonitorConfig &config) {
    const std::optional<int> rate = rs485Rate(config.line);
    if (!rate)
        return std::nullopt;
    const double exchange = double(exchangeMicroseconds(*rate));
    double load = 0;
    for (const SensorConfig &s : config.sensors)
        load += exchange / (double(std::max<qint64>(1, s.intervalMs)) * 1000.0);
    return load;
}

std::optional<QString> lineLoadWarning(const MonitorConfig &config) {
    const std::optional<double> load = lineLoad(config);
    if (!load || *load <= kMaxLineLoad)
        return std::nullopt;
    // A load exists only when rs485Rate gave a rate, so this dereference has a value.
    const int rate = *rs485Rate(config.line);
    const bool gateway = ::line::looksLikeGateway(config.line.port);
    // The load and the limit are shown as whole percentages, and the exchange time in ms with one
    // decimal.
    return QStringLiteral("the sensors ask for %1% of the line's time at %2 baud%3 (a poll takes "
                          "about %4 ms), more than %5%: polls will fall behind their intervals")
        .arg(qRound(*load * 100))
        .arg(rate)
        .arg(gateway ? QStringLiteral(" behind the gateway") : QString())
        .arg(double(exchangeMicroseconds(rate)) / 1000.0, 0, 'f', 1)
        .arg(qRound(kMaxLineLoad * 100));
}

std::optional<QString> lineLoadUnknown(const MonitorConfig &config) {
    if (rs485Rate(config.line))
        return std::nullopt;
    return QStringLiteral("the line's load cannot be estimated: the gateway sets its serial rate; "
                          "give it as %1 in %2 to have it checked")
        .arg(keyName(Key::Rs485Baud), QStringLiteral("[%1]").arg(keyName(Key::Line)));
}

} // namespace config
