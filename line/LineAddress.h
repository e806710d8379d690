#pragma once
// Where a line is: a serial port (COMn or a device path), or a gateway reached over TCP:
// - tcp://HOST[:PORT]            Modbus TCP (MBAP header, unit id = the sensor's address), port 502
// - rtu-over-tcp://HOST:PORT     a transparent gateway: RTU frames, CRC and all, in a TCP stream
// HOST is a name, an IPv4 address or an IPv6 address in brackets. A gateway address carries
// nothing else: no user, path or query, since a gateway has none of them and a typo must not be
// taken for one.
#include <QString>
#include <optional>

namespace line {

enum class Kind { Serial, ModbusTcp, RtuOverTcp };

constexpr int kModbusTcpPort = 502;
// The reply timeout on a gateway line unless one is given: a gateway waits for the sensor itself
// (commonly up to a second) before it answers or reports the silence, and the network comes on
// top.
constexpr int kGatewayTimeoutMs = 1500;

struct Address {
    Kind kind = Kind::Serial;
    QString text; // as given
    QString host; // for a gateway: the name or address, IPv6 without its brackets
    int port = 0; // for a gateway

    bool isGateway() const { return kind != Kind::Serial; }
    // "Modbus TCP gateway gw1:502", "RTU over TCP gateway [fd00::5]:4001", or the port as given.
    QString where() const;
};

struct ParsedAddress {
    std::optional<Address> address;
    QString error; // why the text is refused, when it is
};

// Anything with "://" must be a gateway address; anything else is a serial port's name.
ParsedAddress parseAddress(const QString &text);

// Whether the text is meant as a gateway address (it names a scheme), good or bad.
bool looksLikeGateway(const QString &text);

// Why a baud rate is refused on a gateway line.
QString baudOnGatewayText();

} // namespace line
