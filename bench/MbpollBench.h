#pragma once
// mbpoll, the third-party master, polling the same sensor for the same query at the same poll
// setting for the same time; its CPU time comes from wait4().
#include "bench/ProcessStats.h"
#include "tests/support/SimulatorProcess.h"

#include <cstdint>

struct MbpollResult {
    int seconds = 0;
    int transmitted = -1; // mbpoll's own statistics line
    int received = -1;
    int errors = -1;
    SimulatorProcess::FrameCounts sensor;
    CpuTimes cpu;
    QStringList arguments;
};

// simProgram: the virtual sensor to start, empty for this build's.
bool runMbpoll(const QString &mbpoll, const QString &simProgram, const QStringList &simOptions,
               int seconds, MbpollResult *result, QString *error);
