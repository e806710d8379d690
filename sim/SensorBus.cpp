#include "sim/SensorBus.h"

#include "modbus/Crc16.h"

namespace sim {
namespace {

std::uint16_t word(std::uint8_t high, std::uint8_t low) {
    return static_cast<std::uint16_t>(high << 8 | low);
}

bool isAddressWrite(const RequestFrame &request) {
    return request[1] == SensorModel::kWriteSingle &&
           word(request[2], request[3]) == SensorModel::kAddressRegister;
}

} // namespace

SensorBus::SensorBus(const std::vector<std::uint8_t> &addresses, double solutionPh, double gain) {
    m_stations.reserve(addresses.size());
    for (const std::uint8_t address : addresses)
        m_stations.push_back({SensorModel(address, solutionPh, gain), false});
}

SensorBus::Station *SensorBus::find(std::uint8_t address) {
    for (Station &station : m_stations) {
        if (station.model.address() == address)
            return &station;
    }
    return nullptr;
}

const SensorModel *SensorBus::station(std::uint8_t address) const {
    for (const Station &station : m_stations) {
        if (station.model.address() == address)
            return &station.model;
    }
    return nullptr;
}

bool SensorBus::addressTaken(std::uint8_t address, const Station &mover) const {
    for (const Station &station : m_stations) {
        if (&station != &mover && station.model.address() == address)
            return true;
    }
    return false;
}

bool SensorBus::setMuted(std::uint8_t address, bool muted) {
    Station *station = find(address);
    if (station == nullptr)
        return false;
    station->muted = muted;
    return true;
}

bool SensorBus::setSolutionPh(std::uint8_t address, double ph) {
    Station *station = find(address);
    return station != nullptr && station->model.setSolutionPh(ph);
}

bool SensorBus::setSolutionPh(double ph) {
    std::vector<SensorModel> changed;
    for (const Station &station : m_stations) {
        changed.push_back(station.model);
        if (!changed.back().setSolutionPh(ph))
            return false;
    }
    for (std::size_t i = 0; i < m_stations.size(); ++i)
        m_stations[i].model = changed[i];
    return true;
}

// Two stations on one address would both answer every request to it, and their replies would
// overlap on the line into bytes no master can read, leaving both reachable only by unplugging
// one. A real sensor cannot know its neighbours and would accept; the bus refuses instead, as the
// sensor refuses any address it cannot take (exception 3), so every station stays reachable.
// Muted stations count: they are still on the line, only unplugged for now.
std::vector<std::uint8_t> SensorBus::changeAddress(Station &station, const RequestFrame &request) {
    const std::uint16_t wanted = word(request[4], request[5]);
    if (wanted > 0xFF || !addressTaken(static_cast<std::uint8_t>(wanted), station))
        return station.model.handle(request);
    std::vector<std::uint8_t> refusal{station.model.address(),
                                      static_cast<std::uint8_t>(SensorModel::kWriteSingle | 0x80),
                                      SensorModel::kIllegalValue};
    modbus::appendCrc(refusal);
    return refusal;
}

std::vector<std::uint8_t> SensorBus::handle(const RequestFrame &request) {
    if (!modbus::endsWithValidCrc(request.data(), request.size()))
        return {};
    std::vector<Station *> heard;
    for (Station &station : m_stations) {
        if (!station.muted)
            heard.push_back(&station);
    }

    // Every sensor answers the address read at once; with two or more on the line the replies
    // collide, so only a lone station is heard. Mute the others to find one station's address.
    if (request[0] == SensorModel::kAddressReadStation &&
        request[1] == SensorModel::kAddressReadFunction)
        return heard.size() == 1 ? heard.front()->model.handle(request)
                                 : std::vector<std::uint8_t>{};

    if (request[0] == SensorModel::kBroadcast) {
        // Every station hearing a broadcast address write would move onto the same address; it
        // is carried out only when one station hears it.
        if (isAddressWrite(request)) {
            if (heard.size() == 1)
                changeAddress(*heard.front(), request);
            return {};
        }
        for (Station *station : heard)
            station->model.handle(request);
        return {};
    }

    Station *target = find(request[0]);
    if (target == nullptr || target->muted)
        return {};
    return isAddressWrite(request) ? changeAddress(*target, request)
                                   : target->model.handle(request);
}

} // namespace sim
