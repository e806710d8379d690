#pragma once
// Order statistics of a sample. Percentiles are nearest-rank, so every figure reported is a value
// that was actually measured.
#include <cstddef>
#include <vector>

struct Summary {
    std::size_t count = 0;
    double median = 0;
    double p99 = 0;
    double max = 0;
};

// p in 0..100; 0 for an empty sample.
double percentile(std::vector<double> values, double p);
Summary summarize(const std::vector<double> &values);
