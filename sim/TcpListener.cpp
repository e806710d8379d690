/*
 * Wraps one listening TCP socket. listen parses the host as IPv4 or else IPv6, binds, listens and
 * records the port actually bound. accept returns each new connection's descriptor to the caller,
 * who then owns it. The destructor closes only the listening socket.
 */
#include "sim/TcpListener.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace sim {

TcpListener::~TcpListener() {
    if (m_listen >= 0)
        ::close(m_listen);
}

bool TcpListener::listen(const std::string &host, int port, std::string &error) {
    sockaddr_storage address{};
    // bind and getsockname need the length of the family's own struct, set in whichever branch
    // matches.
    socklen_t size = 0;
    auto *v4 = reinterpret_cast<sockaddr_in *>(&address);
    auto *v6 = reinterpret_cast<sockaddr_in6 *>(&address);
    if (::inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(std::uint16_t(port));
        size = sizeof *v4;
    } else if (::inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(std::uint16_t(port));
        size = sizeof *v6;
    } else {
        error = "not an IPv4 or IPv6 address: " + host;
        return false;
    }
    m_listen = ::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int yes = 1;
    // A gateway started again on its port at once must get it back.
    if (m_listen < 0 || ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) != 0 ||
        ::bind(m_listen, reinterpret_cast<sockaddr *>(&address), size) != 0 ||
        ::listen(m_listen, 4) != 0) {
        error =
            "cannot listen on " + host + ":" + std::to_string(port) + ": " + std::strerror(errno);
        return false;
    }
    // With port 0 the system picks one, and this reads it back into m_port. If getsockname fails,
    // m_port keeps its earlier value.
    if (::getsockname(m_listen, reinterpret_cast<sockaddr *>(&address), &size) == 0)
        m_port = ntohs(address.ss_family == AF_INET ? v4->sin_port : v6->sin6_port);
    return true;
}

int TcpListener::accept() {
    // Returns -1 with errno set on failure; the caller must check it before use.
    const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) {
        const int yes = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    }
    return fd;
}

} // namespace sim
