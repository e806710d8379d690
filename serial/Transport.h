#pragma once
// The line under the Modbus master (master/): it sends a frame and hands back the bytes that
// arrive, nothing more. Framing, judging and retries stay with the master, so every line - the
// serial port (serial/MasterLine.h), a gateway's TCP connection (net/TcpLine.h), a scripted one in
// tests - is used by every front end the same way. The line says only which framing its far end
// speaks. It lives beside the port so that the port can implement it; serial/ knows nothing
// of the master itself.
#include <QString>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace master {

enum class LineStatus {
    Ok,         // sent, or bytes arrived
    Timeout,    // nothing arrived in the time given
    DeviceGone, // the device vanished or failed; the line has closed its port
    Lost,       // a gateway's connection dropped during the exchange: a failed try, and the
                // line connects again before the next request
    Stopped,    // the user stopped the wait (a signal): nothing more is to be sent
};

// How the far end of the line frames a request: RTU (station, PDU, CRC; a serial port or a
// transparent gateway) or MBAP (Modbus TCP: transaction id, length, unit id, PDU).
enum class Framing { Rtu, Mbap };

using Frame = std::vector<std::uint8_t>;

struct Received {
    LineStatus status = LineStatus::Timeout;
    std::vector<std::uint8_t> bytes; // with Ok, at least one byte
};

class Transport {
public:
    virtual ~Transport() = default;

    virtual Framing framing() const { return Framing::Rtu; }

    // Sends a complete frame in the line's framing (an RTU frame with its CRC). Before it the line
    // discards stale input and keeps the silence owed between frames. Returns Ok, DeviceGone or
    // Stopped.
    virtual LineStatus send(const Frame &frame) = 0;

    // Waits up to timeoutMs for more bytes of the reply. `missing` is how many bytes the reply
    // still lacks at most, so that a line may wait their line time at once instead of waking for
    // every byte.
    virtual Received receive(int timeoutMs, std::size_t missing) = 0;

    // The port's error after DeviceGone, for messages.
    virtual QString deviceError() const = 0;

    // The master gave up on a reply whose bytes may still come (after a timeout), or found the
    // stream cut in the middle of a frame: what follows must not be read as the next reply. A
    // serial port's stale input is discarded before each request anyway; a gateway's connection
    // is replaced, since a gateway drops a closed connection's queued replies.
    virtual void replyAbandoned() {}
};

} // namespace master
