#include "bench/PollingBench.h"

#include "app/frmMain.h"
#include "bench/ChildProcess.h"
#include "bench/ProcessStats.h"
#include "bench/WindowProbe.h"
#include "bench/WindowSession.h"

#include <QEventLoop>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <cmath>

namespace {

std::vector<double> deviationsMs(const std::vector<std::int64_t> &stampsNs, int intervalMs) {
    std::vector<double> deviations;
    for (std::size_t i = 1; i < stampsNs.size(); ++i)
        deviations.push_back(std::fabs(double(stampsNs[i] - stampsNs[i - 1]) / 1e6 - intervalMs));
    return deviations;
}

} // namespace

bool runPolling(const QString &simProgram, const QStringList &simOptions, const QString &ticker,
                int seconds, PollingResult *result, QString *error) {
    SimulatorProcess sim(SimulatorProcess::Log::FramesInFile);
    sim.setProgram(simProgram);
    if (!sim.start(simOptions)) {
        *error = sim.errorString();
        return false;
    }
    {
        WindowSession session(sim.device());
        if (!session.error().isEmpty()) {
            *error = session.error();
            return false;
        }
        frmMain &window = session.window();
        WindowProbe &probe = session.probe();
        window.txtTimerSet->setText(QString::number(result->intervalMs));
        result->seconds = seconds;

        QEventLoop loop;
        const int expected = seconds * 1000 / result->intervalMs;
        bool timeUp = false;
        // Memory is sampled right after a reply has been decoded, the same point of the cycle
        // each time: the heap in use moves by tens of KiB within a cycle.
        QObject::connect(&probe, &WindowProbe::replyDecoded, &loop, [&] {
            const int done = probe.repliesDecoded();
            if (done == result->warmTransactions)
                result->warm = sampleMemory(done);
            if (timeUp && result->end.transactions == 0) {
                result->end = sampleMemory(done);
                // From the event loop, not from inside the window's reply handler.
                QTimer::singleShot(0, &loop, [&] {
                    QTest::mouseClick(window.cmdStopOnce, Qt::LeftButton);
                    // Long enough for a reply still on its way to come in.
                    QTimer::singleShot(300, &loop, &QEventLoop::quit);
                });
            }
        });
        probe.startRecording(std::size_t(expected) * 2 + 100);
        ChildProcess bareTimer;
        if (!bareTimer.start(ticker,
                             {QString::number(result->intervalMs), QString::number(seconds)},
                             QString(), error))
            return false;
        const CpuTimes cpuBefore = cpuTimes();
        QTest::mouseClick(window.cmdOneM, Qt::LeftButton);
        // Precise: a coarse timer may end a 30 s run a second and a half early. Polling stops
        // after the next reply.
        QTimer::singleShot(seconds * 1000, Qt::PreciseTimer, &loop, [&] { timeUp = true; });
        loop.exec();
        result->cpu = cpuTimes() - cpuBefore;
        probe.stopRecording();
        for (const QByteArray &line : bareTimer.readOutput(5000).split('\n')) {
            if (!line.isEmpty())
                result->machineDeviationMs.push_back(
                    std::fabs(line.toDouble() / 1000.0 - result->intervalMs));
        }
        rusage usage{};
        int status = 0;
        bareTimer.wait(2000, &usage, &status);

        result->ticks = int(probe.tickTimes().size());
        result->queriesSent = probe.bytesWritten() / 8;
        result->repliesDecoded = probe.repliesDecoded();
        result->tickDeviationMs = deviationsMs(probe.tickTimes(), result->intervalMs);
        result->requestDeviationMs = deviationsMs(probe.writeTimes(), result->intervalMs);
        result->messages = int(session.messages().size());
    }
    sim.stop();
    result->sensor = sim.frameCounts();
    return true;
}
