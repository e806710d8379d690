#pragma once
// The listening socket of the virtual sensor as a gateway, and the one client it serves.
#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>

namespace sim {

class TcpListener {
public:
    TcpListener() = default;
    ~TcpListener();
    TcpListener(const TcpListener &) = delete;
    TcpListener &operator=(const TcpListener &) = delete;

    // Listens on host:port (port 0: one the system picks); host is an IPv4 or IPv6 address.
    bool listen(const std::string &host, int port, std::string &error);
    int fd() const { return m_listen; }
    int port() const { return m_port; }

    // Accepts the connection waiting; -1 when none could be taken.
    int accept();

private:
    int m_listen = -1;
    int m_port = 0;
};

} // namespace sim
