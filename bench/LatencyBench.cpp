/*
 * Drives the real main window through many single-query exchanges and times each one from stamps
 * the probe records. Every pass presses the query button, lets the pressed look be painted, then
 * releases it and waits, for at most a second, until the probe reports the reply decoded. The
 * stamps are turned into per-phase durations in microseconds for the exchanges in the measured
 * range, while every exchange, warm-up and tail included, counts toward failures and the memory
 * samples. The result vectors are sized before the loop and trimmed to the exchanges actually
 * recorded at the end.
 */
#include "bench/LatencyBench.h"

#include "app/frmMain.h"
#include "bench/BenchClock.h"
#include "bench/ProcessStats.h"
#include "bench/WindowProbe.h"
#include "bench/WindowSession.h"

#include <QCoreApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

namespace {

// Nanoseconds to microseconds; for example 2500 ns gives 2.5.
double us(std::int64_t ns) {
    return double(ns) / 1000.0;
}

// Each value of done gives at most one sample, so there are never more than five: after the
// warm-up, at 1000, 2000 and 5000, and at the last exchange. With total below 1000 only the
// warm-up and final points are taken.
bool isMemorySamplePoint(int done, int warmUp, int total) {
    return done == warmUp || done == 1000 || done == 2000 || done == 5000 || done == total;
}

} // namespace

// Returns false only when the window session cannot be set up; a failed exchange is counted in
// result->failed and does not end the run. Exchanges past warmUp + measured still run, up to
// total, so that memory is sampled over a longer run than the one timed.
bool runLatency(const QString &device, int warmUp, int measured, int total, LatencyResult *result,
                QString *error) {
    WindowSession session(device);
    if (!session.error().isEmpty()) {
        *error = session.error();
        return false;
    }
    frmMain &window = session.window();
    WindowProbe &probe = session.probe();
    QLineEdit *value = window.txtValue(0);
    // The single-shot guard bounds each wait to 1000 ms; its own timeout is an event, so the
    // blocking processEvents call wakes and the loop sees the timer inactive.
    QTimer guard;
    guard.setSingleShot(true);
    // Filled in now, so that the harness's own figures do not show up as the window's memory
    // growth; cut to the exchanges recorded at the end.
    const std::vector<std::vector<double> *> series = {
        &result->toolShareUs, &result->sendUs,           &result->buttonUs, &result->lineUs,
        &result->receiveUs,   &result->clickToDecodedUs, &result->repaintUs};
    // Sizing every series now means the loop only writes into slots already allocated, so growing
    // these vectors does not show up as memory growth between samples.
    for (std::vector<double> *v : series)
        v->assign(std::size_t(measured), 0.0);
    // recorded counts only successful exchanges inside the measured range, so a failure there
    // leaves a zero slot at the end, which the resize below cuts off.
    std::size_t recorded = 0;
    // Reserving 8 covers the at most five samples, so push_back does not allocate while the
    // exchanges run.
    result->memory.reserve(8);

    for (int done = 0; done < total;) {
        // A reading that changes is what the window really draws; clearing it first makes the
        // decoded value visible in txtValue(0) as a check of every exchange.
        value->clear();
        // The press and all the events it causes, including the pressed-look repaint, are handled
        // before beginExchange, so none of that lands in the timed part.
        QTest::mousePress(window.comDoOnce, Qt::LeftButton);
        settleEvents();
        probe.beginExchange();
        QTest::mouseRelease(window.comDoOnce, Qt::LeftButton);
        // The probe is told the release has been delivered before the wait loop starts.
        probe.afterClick();
        guard.start(1000);
        while (!probe.exchangeDone() && guard.isActive())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        guard.stop();
        // The exchange's stamps are copied before the following settleEvents, whose end time,
        // settledNs, then measures the repaint that follows decoding.
        const WindowProbe::Exchange e = probe.exchange();
        settleEvents();
        const std::int64_t settledNs = monotonicNs();
        // done counts every attempt, failed ones and warm-up included, so the sample points and
        // the measured range follow attempts, not successes.
        ++done;

        // An exchange counts only if the probe finished before the guard expired, txtValue(0)
        // shows a value again after being cleared, and the released, written and readable stamps
        // were all set.
        const bool ok = probe.exchangeDone() && !value->text().isEmpty() && e.clickedNs != 0 &&
                        e.writtenNs != 0 && e.readableNs != 0;
        if (!ok)
            ++result->failed;
        // With warmUp 10 and measured 100, attempts 11 through 110 are eligible; a successful one
        // among them takes the next free slot.
        if (ok && done > warmUp && done <= warmUp + measured) {
            const std::size_t i = recorded++;
            result->sendUs[i] = us(e.writtenNs - e.clickNs);
            result->buttonUs[i] = us(e.clickedNs - e.clickNs);
            result->lineUs[i] = us(e.readableNs - e.writtenNs);
            result->receiveUs[i] = us(e.decodedNs - e.readableNs);
            // The tool's share leaves out lineUs, the time the request and reply spend on the
            // line, which the sensor and link govern.
            result->toolShareUs[i] = result->sendUs[i] + result->receiveUs[i];
            result->clickToDecodedUs[i] = us(e.decodedNs - e.clickNs);
            // From decoded to the moment all pending events, the repaint among them, have been
            // handled.
            result->repaintUs[i] = us(settledNs - e.decodedNs);
        }
        if (isMemorySamplePoint(done, warmUp, total))
            result->memory.push_back(sampleMemory(done));
    }
    for (std::vector<double> *v : series)
        v->resize(recorded);
    // exchanges is the total attempted, warm-up and tail included, not the number recorded.
    result->exchanges = total;
    result->messages = int(session.messages().size());
    return true;
}
