#pragma once
// Faults the virtual sensor puts on the line, each the fraction (0..1) of exchanges it hits.
// They let the tool's retry and reply checks be exercised without a bad cable on the desk.
namespace sim {

struct SimFaults {
    double corrupt = 0.0; // replies sent with one byte flipped
    double drop = 0.0;    // replies never sent, as if lost on the line
    double noise = 0.0;   // requests followed by a few stray bytes
};

} // namespace sim
