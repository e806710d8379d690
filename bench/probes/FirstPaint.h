#pragma once
// Start-up probes: once a shown window has painted its first frame, print one line
//   shown <painted> <1 when ready, else 0> <main entered> <QApplication made> <window built>
// (CLOCK_MONOTONIC nanoseconds) and quit. The harness stamped the same clock just before starting
// the process, so the differences split the start-up into its stages.
#include "bench/BenchClock.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QWidget>
#include <cstdio>
#include <functional>

struct StartupMarks {
    std::int64_t mainNs = 0;
    std::int64_t appNs = 0;
    std::int64_t builtNs = 0;
};

class FirstPaint : public QObject {
public:
    FirstPaint(QWidget &window, std::function<bool()> ready, const StartupMarks &marks)
        : m_window(window), m_ready(std::move(ready)), m_marks(marks) {
        window.installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (watched == &m_window && event->type() == QEvent::Paint && !m_seen) {
            m_seen = true;
            // Queued: the children paint within this same pass, so the stamp follows the frame.
            QMetaObject::invokeMethod(
                this, [this] { report(); }, Qt::QueuedConnection);
        }
        return false;
    }

private:
    void report() {
        const long long paintedNs = monotonicNs();
        const bool ready = m_ready();
        std::printf("shown %lld %d %lld %lld %lld\n", paintedNs, ready ? 1 : 0,
                    static_cast<long long>(m_marks.mainNs), static_cast<long long>(m_marks.appNs),
                    static_cast<long long>(m_marks.builtNs));
        std::fflush(stdout);
        QCoreApplication::exit(ready ? 0 : 1);
    }

    QWidget &m_window;
    std::function<bool()> m_ready;
    StartupMarks m_marks;
    bool m_seen = false;
};
