#include "modbus/ReplyCheck.h"

#include "modbus/Crc16.h"

namespace modbus {

bool replyIsSound(const std::vector<std::uint8_t> &reply, int armedLength) {
    // Below 4 bytes there is no station, function and CRC to check.
    if (armedLength < 4 || reply.size() < static_cast<std::size_t>(armedLength))
        return false;
    // Bytes past the armed length are line noise after the reply; only the armed part counts.
    const bool exception = (reply[1] & 0x80) != 0;
    return endsWithValidCrc(reply.data(), static_cast<std::size_t>(armedLength)) && !exception;
}

} // namespace modbus
