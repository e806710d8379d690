#pragma once
// Whether a read reply may be decoded: a noisy line must never put a corrupted reading on screen.
// This is modbus::judgeReply under ReplyPolicy::WindowDecode (modbus/ReplyAcceptance.h).
#include <cstdint>
#include <vector>

namespace modbus {
// True when the reply holds at least armedLength bytes (armedLength >= 4), its first armedLength
// bytes end in their valid CRC-16, and its function byte (byte 1) lacks the exception bit 0x80.
bool replyIsSound(const std::vector<std::uint8_t> &reply, int armedLength);
} // namespace modbus
