#pragma once
// Faults the virtual sensor puts on the line, each the fraction (0..1) of exchanges it hits.
// They let the tool's retry and reply checks be exercised without a bad cable on the desk.
namespace sim {

struct SimFaults {
    double corrupt = 0.0; // replies sent with one byte flipped
    double drop = 0.0;    // replies never sent, as if lost on the line
    double noise = 0.0;   // requests followed by a few stray bytes
    // Faults of a gateway's TCP connection:
    double late = 0.0;      // replies held back and sent only when the next request comes, after
                            // the client's timeout, with their old transaction id (Modbus TCP)
    double cut = 0.0;       // replies cut off in the middle by closing the connection
    double wrongUnit = 0.0; // replies under another unit id (Modbus TCP)
};

} // namespace sim
