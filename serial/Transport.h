#pragma once
// The line under the Modbus master (master/): it sends a frame and hands back the bytes that
// arrive, nothing more. Framing, judging and retries stay with the master, so every line - the
// serial port (serial/MasterLine.h), a scripted one in tests - is used by every front end the
// same way. It lives beside the port so that the port can implement it; serial/ knows nothing
// of the master itself.
#include "modbus/RequestFrame.h"
#include <QString>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace master {

enum class LineStatus {
    Ok,         // sent, or bytes arrived
    Timeout,    // nothing arrived in the time given
    DeviceGone, // the device vanished or failed; the line has closed its port
    Stopped,    // the user stopped the wait (a signal): nothing more is to be sent
};

struct Received {
    LineStatus status = LineStatus::Timeout;
    std::vector<std::uint8_t> bytes; // with Ok, at least one byte
};

class Transport {
public:
    virtual ~Transport() = default;

    // Sends a complete frame, CRC included. Before it the line discards stale input and keeps
    // the silence owed between frames. Returns Ok, DeviceGone or Stopped.
    virtual LineStatus send(const RequestFrame &frame) = 0;

    // Waits up to timeoutMs for more bytes of the reply. `missing` is how many bytes the reply
    // still lacks at most, so that a line may wait their line time at once instead of waking for
    // every byte.
    virtual Received receive(int timeoutMs, std::size_t missing) = 0;

    // The port's error after DeviceGone, for messages.
    virtual QString deviceError() const = 0;
};

} // namespace master
