#pragma once
// systemd's side of the notify protocol, for the tests: a datagram socket bound at a path or at an
// abstract name ('@' first, as $NOTIFY_SOCKET writes it), and the messages received so far.
#include <QByteArray>
#include <QByteArrayList>
#include <cstddef>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

class NotifySocket {
public:
    explicit NotifySocket(const QByteArray &name) : m_name(name) {
        sockaddr_un address{};
        if (name.isEmpty() || std::size_t(name.size()) >= sizeof address.sun_path)
            return;
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, name.constData(), std::size_t(name.size()));
        if (name[0] == '@')
            address.sun_path[0] = '\0';
        const auto length = socklen_t(offsetof(sockaddr_un, sun_path) + std::size_t(name.size()) +
                                      (name[0] == '@' ? 0 : 1));
        m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (m_fd >= 0 && ::bind(m_fd, reinterpret_cast<const sockaddr *>(&address), length) != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~NotifySocket() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    NotifySocket(const NotifySocket &) = delete;
    NotifySocket &operator=(const NotifySocket &) = delete;

    bool isBound() const { return m_fd >= 0; }
    const QByteArray &name() const { return m_name; }
    // The messages that came since the last call, in order; never waits.
    QByteArrayList received() {
        QByteArrayList messages;
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n < 0)
                return messages;
            messages << QByteArray(buffer, qsizetype(n));
        }
    }

private:
    QByteArray m_name;
    int m_fd = -1;
};
