#pragma once
// The rows each measurement adds to the table: figures next to their references, ratios and goals.
#include "bench/LatencyBench.h"
#include "bench/MbpollBench.h"
#include "bench/PollingBench.h"
#include "bench/ResultTable.h"
#include "bench/StartupBench.h"

#include <vector>

void addStartupRows(const StartupResult &r, ResultTable *table);
// rawUs: the bare master's round trips on the same sensor.
void addLatencyRows(const LatencyResult &r, const std::vector<double> &rawUs, ResultTable *table);
void addPollingRows(const PollingResult &r, ResultTable *table);
void addCpuRows(const PollingResult &tool, const MbpollResult &mb, ResultTable *table);
