#pragma once
// The sensor's requests as calls on plain numbers, and the retry policy:
// - reads and the coefficient write are repeated after a timeout or an unsound reply;
// - an exception reply is the sensor's answer and is not repeated;
// - the address change is sent once: after a lost reply the sensor may already have moved, so it
//   is looked for at the new address instead of being asked again;
// - after a write, what it set is read back, since a lost reply does not mean a write not made;
// - a device gone or a stop by the user ends the call at once.
//
// The station is an argument of every call, so one master serves every sensor on its line. It
// sends one request at a time: each call returns only when its exchanges are over. A scheduler
// that polls several sensors owns the master of their line and calls it for each in turn.
#include "line/Line.h"
#include "master/Outcome.h"
#include "operations/SensorRecord.h"
#include <cstdint>
#include <vector>

namespace master {

// What a front end may ask of the master's timing: the command line's --timeout and --retries
// and the monitor's config take the same ranges.
constexpr int kLowestTimeoutMs = 10;
constexpr int kHighestTimeoutMs = 60000;
constexpr int kHighestRetries = 10;

struct Timing {
    int timeoutMs = 1000; // for each request, from the moment it has gone
    int retries = 2;      // further requests after a timeout or an unsound reply
};
// The timing every front end starts from unless told otherwise.
inline constexpr Timing kDefaultTiming{};

// What a sent write came to. Its reply alone does not settle it: the sensor may carry out a write
// and its reply be lost on the way back, so the master reads the write's effect back.
enum class WriteState {
    Written,    // the sensor holds the value written (moved: it answers at the new address)
    NotWritten, // refused (exception reply), not sent at all, or read back without it (still
                // answering at the old address)
    Unknown,    // sent, but neither its reply nor a read-back tells: the sensor stayed silent, the
                // port failed or the user stopped before that was known
};

struct AddressChange {
    WriteState state = WriteState::Unknown;
    Outcome<std::uint8_t> change; // the change request; the value is the station that confirmed
    Outcome<std::uint16_t> check; // register 0 read at the new address; no attempts when not made
    Outcome<std::uint16_t> oldCheck; // register 0 at the old address when the new one was silent
};

struct CoefficientWrite {
    WriteState state = WriteState::Unknown;
    Outcome<std::uint16_t> write;    // the write, retries included; the value is the echo
    Outcome<std::uint16_t> readBack; // the coefficient register after it; no attempts when not made
};

class SensorMaster {
public:
    explicit SensorMaster(line::Line &line, Timing timing = {}) : m_line(line), m_timing(timing) {}

    Timing timing() const { return m_timing; }
    void setTiming(Timing timing) { m_timing = timing; }

    // Registers 0-4 in one request.
    Outcome<SensorRecord> readRecord(std::uint8_t station);
    // Holding registers start..start+count-1 (count 1 to 125), unsigned.
    Outcome<std::vector<std::uint16_t>> readRegisters(std::uint8_t station, std::uint8_t start,
                                                      std::uint8_t count);
    Outcome<std::uint16_t> readRegister(std::uint8_t station, std::uint8_t reg);
    // Writes the coefficient in hundredths; the value is the one the sensor repeated.
    Outcome<std::uint16_t> writeCoefficient(std::uint8_t station, std::uint16_t hundredths);
    // Writes the coefficient, then reads its register back: confirmed, lost or garbled alike, the
    // register tells whether the sensor took it.
    CoefficientWrite setCoefficient(std::uint8_t station, std::uint16_t hundredths);
    // The address read (station 0xFA, function 0x25): any sensor on the line answers, so it means
    // something only with one sensor connected.
    Outcome<std::uint8_t> readAddress();
    // Moves the sensor at station `from` to `to` (1-35), then reads register 0 at `to` and, when
    // nothing answers there, at `from`.
    AddressChange changeAddress(int from, int to);

private:
    line::Line &m_line;
    Timing m_timing;
    std::uint16_t m_transaction = 0; // the last MBAP transaction id sent on a Modbus TCP line
};

} // namespace master
