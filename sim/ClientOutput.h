#pragma once
// What the virtual gateway has yet to send its client. The socket is written without blocking, so
// a client that stops reading never stalls the gateway: a second client is still refused at once
// and a stop signal obeyed. What the socket does not take waits here, up to a bound past which the
// client is given up, as a gateway with a full buffer drops the connection.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace sim {

class ClientOutput {
public:
    // Far more than any client that reads its replies ever leaves unread.
    static constexpr std::size_t kLimit = 64 * 1024;

    // Puts the bytes behind those waiting and sends what the socket takes now. False when the
    // client has gone or more than kLimit bytes wait: the caller closes the connection.
    bool write(int fd, const std::uint8_t *data, std::size_t length);
    // Sends what waits, once the socket takes more. False as write().
    bool flush(int fd);
    bool waiting() const { return !m_bytes.empty(); }
    void clear() { m_bytes.clear(); }

private:
    std::vector<std::uint8_t> m_bytes;
};

} // namespace sim
