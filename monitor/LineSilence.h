#pragma once
// Whether a line as a whole has stopped answering: a hung gateway, a cut RS-485 cable or a dead
// adapter fails every sensor at once. Each sensor's offline rule counts its own polls only, so on
// a line of several sensors whose failed polls take seconds each, it would be a minute before the
// log said anything. The line is silent after two failed polls in a row once every sensor has
// failed since the line last answered, or once the failures have lasted kSilentAfterMs; any
// answer ends it.
#include <QtGlobal>
#include <cstddef>
#include <vector>

namespace monitor {

class LineSilence {
public:
    static constexpr qint64 kSilentAfterMs = 8000;

    enum class Change { None, Silent, Answering };

    explicit LineSilence(std::size_t sensors) : m_failedSince(sensors, false) {}

    // A poll of `sensor` that began at startMs failed (no answer of any kind) by nowMs.
    Change failed(std::size_t sensor, qint64 startMs, qint64 nowMs);
    // A sensor answered.
    Change answered();

    bool silent() const { return m_silent; }
    // How long the failures have lasted, at nowMs.
    qint64 failingForMs(qint64 nowMs) const { return nowMs - m_firstFailureMs; }

private:
    std::vector<bool> m_failedSince; // per sensor: failed since the line last answered
    int m_failuresInRow = 0;
    qint64 m_firstFailureMs = 0;
    bool m_silent = false;
};

} // namespace monitor
