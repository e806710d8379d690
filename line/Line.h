#pragma once
// The line under the Modbus master (master/), as a program owns it: opened by the name the user
// gave, used to send a frame and hand back the bytes that arrive, and closed. Framing, judging and
// retries stay with the master, so every backend - the serial port (line/SerialPortLine.h), a
// gateway's TCP connection (line/TcpLine.h), a scripted one in tests - is used by every front end
// the same way; the line says only which framing its far end speaks. A failed open says what kind
// of failure it was, for the messages and the retry every second.
#include <QString>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace line {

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

enum class OpenFailure {
    None,
    Missing,      // no such device; a gateway that cannot be reached or refuses the connection
    Busy,         // another program holds the port
    NoPermission, // the device's access bits keep us out
    Other,
};

struct OpenResult {
    OpenFailure failure = OpenFailure::None;
    QString message; // names the port or the gateway; for permission, how to get access
    bool ok() const { return failure == OpenFailure::None; }
};

class Line {
public:
    virtual ~Line() = default;

    // `baudRate` is the serial port's; a gateway sets its own and ignores it.
    virtual OpenResult open(const QString &name, int baudRate) = 0;
    // Another rate on the open port (a scan tries several); a gateway ignores it.
    virtual bool setBaudRate(int baudRate) = 0;
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
    // The device last opened (or tried), links resolved; for a gateway, where it is.
    virtual QString device() const = 0;
    // Asked between the slices of every wait; true ends the wait as Stopped.
    virtual void setStopCheck(std::function<bool()> stopCheck) = 0;

    virtual Framing framing() const { return Framing::Rtu; }

    // Sends a complete frame in the line's framing (an RTU frame with its CRC). Before it the line
    // discards stale input and keeps the silence owed between frames. Returns Ok, DeviceGone or
    // Stopped (a gateway's line also Lost).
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

} // namespace line
