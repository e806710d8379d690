/*
 * Waits in rounds that check the time left, then the stop check, then run one step or sleep of at
 * most kStopSliceMs, so a stop is seen within a slice.
 */
#include "line/SlicedWait.h"

#include <QElapsedTimer>
#include <QThread>
#include <algorithm>

namespace line {

WaitEnd waitSliced(qint64 timeoutMs, const StopCheck &stop,
                   const std::function<bool(int sliceMs)> &step) {
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        const qint64 left = timeoutMs - clock.elapsed();
        if (left <= 0)
            return WaitEnd::OutOfTime;
        if (stop && stop())
            return WaitEnd::Stopped;
        // With 250 ms left the step gets 100, then 100, then about 50.
        if (step(int(std::min<qint64>(left, kStopSliceMs))))
            return WaitEnd::Done;
    }
}

bool sleepUnlessStopped(qint64 microseconds, const StopCheck &stop) {
    while (microseconds > 0) {
        if (stop && stop())
            return false;
        const qint64 step = std::min<qint64>(microseconds, qint64(kStopSliceMs) * 1000);
        QThread::usleep(static_cast<unsigned long>(step));
        microseconds -= step;
    }
    return true;
}

} // namespace line
