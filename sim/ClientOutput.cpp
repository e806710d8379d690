/*
 * Queues bytes for the gateway's client and sends them without blocking; write appends and
 * flushes, flush alone drains what waits once the socket takes more.
 */
#include "sim/ClientOutput.h"

#include <cerrno>
#include <sys/socket.h>

namespace sim {

bool ClientOutput::write(int fd, const std::uint8_t *data, std::size_t length) {
    m_bytes.insert(m_bytes.end(), data, data + length);
    return flush(fd);
}

bool ClientOutput::flush(int fd) {
    std::size_t sent = 0;
    while (sent < m_bytes.size()) {
        const ssize_t n =
            ::send(fd, m_bytes.data() + sent, m_bytes.size() - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        if (n <= 0)
            return false;
        sent += std::size_t(n);
    }
    m_bytes.erase(m_bytes.begin(), m_bytes.begin() + std::ptrdiff_t(sent));
    // Unsent bytes stay queued; only a backlog past kLimit, like a failed send, tells the caller
    // to close.
    return m_bytes.size() <= kLimit;
}

} // namespace sim
