#pragma once
// Back-to-back single queries through the real window and serial stack ("单次" clicked, reply
// decoded into txtValue(0), next click), with the sensor answering at once. Also samples the
// process's memory as the exchanges add up.
//
// A click is a press and, later, a release: a user holds the button for a good fraction of a
// second, and the pressed look is painted meanwhile. So the press is handled first, and the clock
// starts at the release, which is what sends the query.
#include "bench/ProcessStats.h"

#include <QString>
#include <cstdint>
#include <vector>

struct LatencyResult {
    // Per measured exchange, in microseconds.
    std::vector<double> toolShareUs;      // send + receive
    std::vector<double> sendUs;           // release to request written
    std::vector<double> buttonUs;         //   of which release to released (Qt's button repaint)
    std::vector<double> lineUs;           // request written to reply readable
    std::vector<double> receiveUs;        // reply readable to decoded
    std::vector<double> clickToDecodedUs; // the whole exchange, release to decoded
    std::vector<double> repaintUs;        // decoded to every pending event handled (the repaint)
    int exchanges = 0;                    // made in all, warm-up included
    int failed = 0;                       // no decoded reply within 1 s, or txtValue(0) left empty
    std::vector<MemorySample> memory;
    int messages = 0;
};

// warmUp exchanges first, then measured ones, then more until total; memory is sampled after
// warmUp exchanges and at 1000, 2000, 5000 and total.
bool runLatency(const QString &device, int warmUp, int measured, int total, LatencyResult *result,
                QString *error);
