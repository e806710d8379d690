#pragma once
// "循环" polling at 50 ms through the real window, for a set time, on a sensor that paces its
// replies like a 19200-baud line. Counts what went out and what came back, stamps every tick and
// every request, and takes the CPU time this whole process spent meanwhile.
#include "bench/ProcessStats.h"
#include "tests/support/SimulatorProcess.h"

#include <cstdint>
#include <vector>

struct PollingResult {
    int intervalMs = 50;
    int seconds = 0;
    int ticks = 0;
    std::int64_t queriesSent = 0; // request bytes written / 8
    int repliesDecoded = 0;
    SimulatorProcess::FrameCounts sensor;
    std::vector<double> tickDeviationMs;    // |tick-to-tick interval - intervalMs|
    std::vector<double> requestDeviationMs; // the same for request-to-request on the line
    std::vector<double> machineDeviationMs; // the same for a bare timer process meanwhile
    CpuTimes cpu;
    // Memory once the first transactions have filled Qt's caches, and at the end.
    int warmTransactions = 100;
    MemorySample warm;
    MemorySample end;
    int messages = 0;
};

// ticker: the bare timer program (probes/ticker.cpp), run beside the window for comparison.
// simProgram: the virtual sensor to start, empty for this build's.
bool runPolling(const QString &simProgram, const QStringList &simOptions, const QString &ticker,
                int seconds, PollingResult *result, QString *error);
