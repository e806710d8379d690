/*
 * Runs mbpoll against the virtual sensor for a fixed time and collects what both sides saw. The
 * sensor is started with its frames logged to a file; mbpoll then polls it continuously until a
 * SIGINT after the given seconds, and its CPU time comes from the rusage of the wait. The sensor
 * is stopped before its frame counts are read, and mbpoll's own statistics line is parsed from its
 * saved output. Success rests on the sensor having sent at least one reply, not on mbpoll's
 * figures.
 */
#include "bench/MbpollBench.h"

#include "bench/ChildProcess.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <chrono>
#include <csignal>
#include <thread>

bool runMbpoll(const QString &mbpoll, const QString &simProgram, const QStringList &simOptions,
               int seconds, MbpollResult *result, QString *error) {
    // Frame logging to a file is what lets frameCounts() report the sensor's replies once it has
    // stopped.
    SimulatorProcess sim(SimulatorProcess::Log::FramesInFile);
    // simProgram is passed through as it is; per the header, an empty one selects this build's
    // sensor.
    sim.setProgram(simProgram);
    if (!sim.start(simOptions)) {
        *error = sim.errorString();
        return false;
    }
    QTemporaryDir outDir;
    const QString outFile = outDir.filePath(QStringLiteral("mbpoll.out"));
    // Station 1, holding registers 0 and 1 (mbpoll counts from 1), no parity: the window's query.
    result->arguments = {QStringLiteral("-m"),    QStringLiteral("rtu"), QStringLiteral("-b"),
                         QStringLiteral("19200"), QStringLiteral("-P"),  QStringLiteral("none"),
                         QStringLiteral("-a"),    QStringLiteral("1"),   QStringLiteral("-t"),
                         QStringLiteral("4"),     QStringLiteral("-r"),  QStringLiteral("1"),
                         QStringLiteral("-c"),    QStringLiteral("2"),   QStringLiteral("-l"),
                         QStringLiteral("50"),    sim.device()};
    // The poll interval set above is 50 ms (-l 50), so mbpoll polls over and over for the whole
    // sleep below.
    result->seconds = seconds;
    ChildProcess child;
    // mbpoll's output goes to a file in the temporary folder so its statistics line can be read
    // once it has ended.
    if (!child.start(mbpoll, result->arguments, outFile, error))
        return false;
    // The calling thread blocks for the whole run; nothing else is sampled meanwhile.
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    // SIGINT is how a user stops it; it prints its statistics and exits.
    child.signal(SIGINT);
    rusage usage{};
    int status = 0;
    // mbpoll gets 3000 for the wait after SIGINT; if it is still running then, the run fails.
    if (!child.wait(3000, &usage, &status)) {
        *error = QStringLiteral("mbpoll did not stop on SIGINT");
        return false;
    }
    result->cpu = cpuTimes(usage);
    // The sensor is stopped before its frame counts are read.
    sim.stop();
    result->sensor = sim.frameCounts();

    // If the file cannot be opened or holds no statistics line, transmitted, received and errors
    // keep their defaults of -1.
    QFile out(outFile);
    if (out.open(QIODevice::ReadOnly)) {
        // The pattern is compiled once, on the first call. For a line "120 frames transmitted, 118
        // received, 2 errors" the captures give 120, 118 and 2.
        static const QRegularExpression stats(
            QStringLiteral("(\\d+) frames transmitted, (\\d+) received, (\\d+) errors"));
        const QRegularExpressionMatch m = stats.match(QString::fromLocal8Bit(out.readAll()));
        if (m.hasMatch()) {
            result->transmitted = m.captured(1).toInt();
            result->received = m.captured(2).toInt();
            result->errors = m.captured(3).toInt();
        }
    }
    // Whatever mbpoll printed, a run in which the sensor never replied is a failure.
    if (result->sensor.replies == 0) {
        *error = QStringLiteral("mbpoll got no reply from the sensor");
        return false;
    }
    return true;
}
