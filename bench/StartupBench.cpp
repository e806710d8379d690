/*
 * Measures start-up time. startOnce launches one probe, reads its single output line, and splits
 * the elapsed time into stages using the stamps the probe reports. runStartup repeats this for the
 * tool's probe and for the empty-window probe with and without its label, appending to the
 * result's vectors. The first failure stops the run and leaves the samples gathered so far.
 */
#include "bench/StartupBench.h"

#include "bench/BenchClock.h"
#include "bench/BenchProgramDir.h"
#include "bench/ChildProcess.h"

#include <QList>

namespace {

// One start of a probe, added to times; false with error set when it did not report a window
// shown and ready.
bool startOnce(const QString &probe, const QStringList &arguments, StartupTimes *times,
               QString *error) {
    ChildProcess child;
    const std::int64_t startNs = monotonicNs();
    if (!child.start(probe, arguments, QString(), error))
        return false;
    const QByteArray out = child.readOutput(20000);
    rusage usage{};
    int status = 0;
    child.wait(5000, &usage, &status);
    // The expected line is "shown", the painted stamp, "1" for an open port, then the main,
    // application and built stamps. These are subtracted from startNs, taken here, so they must be
    // on the same clock.
    const QList<QByteArray> words = out.trimmed().split(' ');
    if (words.size() != 6 || words[0] != "shown") {
        *error = QStringLiteral("%1 printed \"%2\"").arg(probe, QString::fromLocal8Bit(out));
        return false;
    }
    if (words[2] != "1") {
        *error = QStringLiteral("%1: window shown but the port is not open").arg(probe);
        return false;
    }
    const std::int64_t paintedNs = words[1].toLongLong();
    const std::int64_t mainNs = words[3].toLongLong();
    const std::int64_t appNs = words[4].toLongLong();
    const std::int64_t builtNs = words[5].toLongLong();
    auto ms = [](std::int64_t ns) { return double(ns) / 1e6; };
    // The stages add up to the total. Starting at 0, with main at 40 ms, the application at 70,
    // the window built at 120 and painted at 150, the stages are 40, 30, 50 and 30, for a total of
    // 150.
    times->total.push_back(ms(paintedNs - startNs));
    times->load.push_back(ms(mainNs - startNs));
    times->app.push_back(ms(appNs - mainNs));
    times->build.push_back(ms(builtNs - appNs));
    times->paint.push_back(ms(paintedNs - builtNs));
    return true;
}

} // namespace

bool runStartup(const QString &toolProbe, const QString &emptyProbe, const QString &device,
                int runs, StartupResult *result, QString *error) {
    BenchProgramDir dir(device);
    if (!dir.isValid()) {
        *error = QStringLiteral("could not make a program directory for %1").arg(device);
        return false;
    }
    for (int i = 0; i < runs; ++i) {
        // Rotate which goes first, so none always follows another's cache effects.
        for (int k = 0; k < 3; ++k) {
            bool ok = false;
            // Run 0 goes tool, empty, label; run 1 goes empty, label, tool; run 2 goes label,
            // tool, empty.
            switch ((i + k) % 3) {
            case 0:
                ok = startOnce(toolProbe, {dir.path()}, &result->tool, error);
                break;
            case 1:
                ok = startOnce(emptyProbe, {}, &result->empty, error);
                break;
            default:
                ok = startOnce(emptyProbe, {QStringLiteral("--label")}, &result->label, error);
                break;
            }
            if (!ok)
                return false;
        }
    }
    return true;
}
