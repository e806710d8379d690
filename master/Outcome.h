#pragma once
// What a request to the sensor came to: the value, or why there is none. Every front end words a
// failure through Fault::text(), so a command, a log row and a service report say the same thing.
#include <QString>
#include <cstdint>
#include <optional>

namespace master {

enum class Failure {
    None,
    Refused,    // the values cannot be sent; nothing was sent
    Timeout,    // no complete reply in time
    Unsound,    // a reply came but cannot be taken (see Flaw)
    Exception,  // the sensor answered with an exception reply
    DeviceGone, // the port failed and has been closed
    Stopped,    // the user stopped the wait
};

// What was wrong with an unsound reply.
enum class Flaw {
    None,
    BadCrc,
    WrongStation,
    WrongFunction,
    MissingRegisters, // a read reply whose byte count is not that of the registers asked for
    NotEcho,          // a write reply that does not repeat the register and value written
    Malformed,        // a gateway's stream that holds no Modbus TCP reply; the detail says why
};

struct Fault {
    Failure failure = Failure::None;
    Flaw flaw = Flaw::None;         // with Unsound
    std::uint8_t exceptionCode = 0; // with Exception; with Timeout a gateway's 0x0A or 0x0B
    QString detail; // with DeviceGone the port's error, with Refused the reason; with Timeout
                    // and Malformed what the gateway said or did

    // "timeout", "bad CRC", "exception 2 (illegal data address)", "port lost: ...", ...
    QString text() const;
};

template <typename T> struct Outcome {
    std::optional<T> value; // set exactly when the request succeeded
    Fault fault;            // the last attempt's failure when there is no value
    int attempts = 0;       // requests sent (or tried) for this call, retries included

    bool ok() const { return value.has_value(); }
    QString error() const { return fault.text(); }
};

} // namespace master
