#pragma once
// The RS-485 side of the virtual Modbus TCP gateway, as a real gateway runs it: one request at a
// time, and a station that does not answer holds the line for the gateway's own serial timeout
// before exception 0x0B goes back. Requests that come meanwhile wait their turn, so their replies
// come late too. Free of I/O: the caller sends each reply when it is due.
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

namespace sim {

// Whether a gateway's answer (a PDU) says that no station answered: exception 0x0B, which no
// sensor sends itself.
bool isTargetSilent(const std::vector<std::uint8_t> &pdu);

class GatewayLine {
public:
    explicit GatewayLine(int silentWaitMs) : m_silentWaitMs(silentWaitMs) {}

    // The reply to a request received at nowMs, queued behind those still waiting; a reply that
    // reports a silent station takes the serial timeout on top.
    void queue(std::int64_t nowMs, std::vector<std::uint8_t> reply, bool silentStation);
    // The replies due by nowMs, oldest first; they leave the queue.
    std::vector<std::vector<std::uint8_t>> takeDue(std::int64_t nowMs);
    // When the next reply is due; nullopt when none waits.
    std::optional<std::int64_t> nextDueMs() const;
    // A new client: what the last one asked is not answered to it.
    void clear();

private:
    struct Pending {
        std::int64_t dueMs;
        std::vector<std::uint8_t> reply;
    };
    int m_silentWaitMs;
    std::deque<Pending> m_pending;
    std::int64_t m_busyUntilMs = 0; // when the line is free for the next request
};

} // namespace sim
