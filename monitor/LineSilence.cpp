/*
 * Tracks a run of failed polls across all of a line's sensors and reports only the changes between
 * silent and answering.
 */
#include "monitor/LineSilence.h"

#include <algorithm>

namespace monitor {

// The run's start is the first failed poll's start, not nowMs; a sensor index past the count given
// at construction still lengthens the run but marks no sensor.
LineSilence::Change LineSilence::failed(std::size_t sensor, qint64 startMs, qint64 nowMs) {
    if (m_failuresInRow++ == 0)
        m_firstFailureMs = startMs;
    if (sensor < m_failedSince.size())
        m_failedSince[sensor] = true;
    if (m_silent || m_failuresInRow < 2)
        return Change::None;
    const bool everySensor =
        std::all_of(m_failedSince.begin(), m_failedSince.end(), [](bool f) { return f; });
    if (!everySensor && failingForMs(nowMs) < kSilentAfterMs)
        return Change::None;
    m_silent = true;
    return Change::Silent;
}

// Any answer clears the run and every flag, so silence needs a fresh run of two failures.
LineSilence::Change LineSilence::answered() {
    m_failuresInRow = 0;
    std::fill(m_failedSince.begin(), m_failedSince.end(), false);
    if (!m_silent)
        return Change::None;
    m_silent = false;
    return Change::Answering;
}

} // namespace monitor
