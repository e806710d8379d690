#pragma once
// What a UART set to one baud rate makes of bytes sent at another. On a real line the bits no
// longer fall where the receiver samples them: it hears fewer or more characters than were sent,
// and none of them is the byte that was meant. The model here is deterministic and simple, so a
// test run repeats; it promises only what a test relies on.
#include <cstdint>
#include <vector>

namespace sim {

// The bytes a receiver at listenerBaud hears when `sent` goes out at senderBaud (rates differ):
// - about sent.size() * listenerBaud / senderBaud of them, never sent.size() (an unknown
//   listener rate, 0 or less, hears one more byte than was sent);
// - each one a changed byte: sent byte b heard as rotl(b, 3 + k) ^ 0x5B, where k counts the
//   pieces one slow byte is heard as; the odd mask means no byte is ever heard as itself;
// - none of its prefixes of 4 bytes or more ends in a valid Modbus CRC, so nothing heard at the
//   wrong rate can pass for a frame.
// An empty input is heard as nothing.
std::vector<std::uint8_t> heardAtWrongRate(const std::vector<std::uint8_t> &sent, int senderBaud,
                                           int listenerBaud);

} // namespace sim
