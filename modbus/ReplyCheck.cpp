#include "modbus/ReplyCheck.h"

#include "modbus/ReplyAcceptance.h"

namespace modbus {

bool replyIsSound(const std::vector<std::uint8_t> &reply, int armedLength) {
    if (armedLength < 0)
        return false;
    // Bytes past the armed length are line noise after the reply; only the armed part counts.
    const ReplyExpectation armed{-1, 0, static_cast<std::size_t>(armedLength)};
    return judgeReply(reply.data(), reply.size(), armed, ReplyPolicy::WindowDecode).verdict ==
           ReplyVerdict::Accepted;
}

} // namespace modbus
