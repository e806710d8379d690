#pragma once
// The sensor's requests over a MasterLine, with the retry policy: reads and the coefficient
// write are repeated after a timeout or an unsound reply; an exception reply is the sensor's
// answer and is not repeated, nor is the address change. An exchange ended by the line's stop
// check is not repeated either: the outcome says stopped.
#include "modbus/RequestFrame.h"
#include "serial/MasterLine.h"
#include <QString>
#include <cstdint>
#include <vector>

namespace cli {

struct Outcome {
    bool ok = false;
    std::vector<std::uint8_t> reply; // the accepted reply
    QString error;                   // what went wrong, for a message or an error row
    bool deviceGone = false;         // the port failed and has been closed
    bool exception = false;          // the sensor answered with an exception reply
    bool stopped = false;            // a stop request ended it; the reply's fate is unknown
};

class SensorSession {
public:
    SensorSession(MasterLine &line, int timeoutMs, int retries)
        : m_line(line), m_timeoutMs(timeoutMs), m_retries(retries) {}

    Outcome readRegisters(std::uint8_t station, std::uint8_t start, std::uint8_t count);
    // The write of a body from parameterWriteBody(); the sensor echoes the request.
    Outcome writeRegister(const RequestFrame &body);
    // The address read (station 0xFA, function 0x25): any sensor on the bus answers.
    Outcome readAddress();
    // Sent once: a lost reply is followed by a check at the new address, not a second change.
    Outcome changeAddress(const RequestFrame &body);

    Outcome exchange(const RequestFrame &body, const modbus::ReplyExpectation &expected,
                     int tries);

private:
    MasterLine &m_line;
    int m_timeoutMs;
    int m_retries;
};

} // namespace cli
