#pragma once
// Several sensors on one line. Each station keeps its own registers; a request reaches the station
// it names, a muted station hears and answers nothing (as if unplugged). Free of I/O, like the
// sensor itself.
#include "modbus/RequestFrame.h"
#include "sim/SensorModel.h"

#include <cstdint>
#include <vector>

namespace sim {

class SensorBus {
public:
    // Addresses 1..247, each once; every electrode starts in the same solution.
    SensorBus(const std::vector<std::uint8_t> &addresses, double solutionPh, double gain);

    // What the line carries back after one request; empty when nobody answers.
    std::vector<std::uint8_t> handle(const RequestFrame &request);

    // By the station's present address (it moves with an address change); false when no station
    // holds that address.
    bool setMuted(std::uint8_t address, bool muted);
    // False when no station holds the address or its reading would not fit its register.
    bool setSolutionPh(std::uint8_t address, double ph);
    // Every station, or none when one of them could not take it.
    bool setSolutionPh(double ph);
    const SensorModel *station(std::uint8_t address) const;

private:
    struct Station {
        SensorModel model;
        bool muted = false;
    };
    Station *find(std::uint8_t address);
    bool addressTaken(std::uint8_t address, const Station &mover) const;
    std::vector<std::uint8_t> changeAddress(Station &station, const RequestFrame &request);

    std::vector<Station> m_stations;
};

} // namespace sim
