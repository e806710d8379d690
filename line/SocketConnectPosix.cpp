/*
 * Connects on Unix through its own non-blocking descriptor. connect() is started, then poll()
 * waits for writability in stop-checked slices, and SO_ERROR gives the outcome. Only a connected
 * descriptor is handed to the QTcpSocket, and every failing path closes the descriptor.
 */
#include "line/SocketConnect.h"

#include "line/SlicedWait.h"

#include <QNetworkInterface>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace line {

namespace {

// The socket address of address:port; its size, 0 when the address is neither IPv4 nor IPv6.
socklen_t socketAddress(const QHostAddress &address, quint16 port, sockaddr_storage *out) {
    *out = {};
    if (address.protocol() == QAbstractSocket::IPv4Protocol) {
        auto *in = reinterpret_cast<sockaddr_in *>(out);
        in->sin_family = AF_INET;
        in->sin_port = htons(port);
        in->sin_addr.s_addr = htonl(address.toIPv4Address());
        return sizeof(sockaddr_in);
    }
    if (address.protocol() == QAbstractSocket::IPv6Protocol) {
        auto *in6 = reinterpret_cast<sockaddr_in6 *>(out);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(port);
        const Q_IPV6ADDR bytes = address.toIPv6Address();
        std::memcpy(&in6->sin6_addr, bytes.c, sizeof bytes.c);
        // A link-local IPv6 address's scope, an interface name, becomes that interface's index for
        // the kernel.
        if (!address.scopeId().isEmpty())
            in6->sin6_scope_id =
                uint32_t(QNetworkInterface::interfaceIndexFromName(address.scopeId()));
        return sizeof(sockaddr_in6);
    }
    return 0;
}

// fd is -1 when no descriptor was made; errno becomes its message.
SocketConnect failed(int fd, int error) {
    if (fd >= 0)
        ::close(fd);
    return {SocketConnect::Failed, QString::fromLocal8Bit(std::strerror(error))};
}

} // namespace

SocketConnect connectSocket(QTcpSocket &socket, const QHostAddress &address, quint16 port,
                            const QDeadlineTimer &deadline, const std::function<bool()> &stop) {
    // Drops any earlier connection so the socket can take the new descriptor.
    socket.abort();
    sockaddr_storage to;
    const socklen_t size = socketAddress(address, port, &to);
    if (size == 0)
        return {SocketConnect::Failed,
                QStringLiteral("not an IP address: %1").arg(address.toString())};
    const int fd = ::socket(to.ss_family, SOCK_STREAM, 0);
    if (fd < 0)
        return failed(-1, errno);
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    // Being non-blocking, connect() usually returns EINPROGRESS; a 0 means connected at once, and
    // the wait is skipped.
    const bool connected = ::connect(fd, reinterpret_cast<const sockaddr *>(&to), size) == 0;
    // A signal during the call leaves the connect going on, as EINPROGRESS does.
    if (!connected && errno != EINPROGRESS && errno != EINTR)
        return failed(fd, errno);
    int error = 0;
    // Writability means the handshake ended either way, and SO_ERROR says how: 0 is success. A
    // poll timeout or error keeps waiting until the deadline or a stop.
    const auto answered = [&](int sliceMs) {
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, sliceMs) <= 0)
            return false;
        socklen_t length = sizeof error;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
            error = errno;
        return true;
    };
    const WaitEnd end =
        connected ? WaitEnd::Done
                  : waitSliced(std::max<qint64>(deadline.remainingTime(), 0), stop, answered);
    if (end != WaitEnd::Done) {
        ::close(fd);
        return {end == WaitEnd::OutOfTime ? SocketConnect::OutOfTime : SocketConnect::Stopped, {}};
    }
    if (error != 0)
        return failed(fd, error);
    // On refusal the descriptor is closed here.
    if (!socket.setSocketDescriptor(fd, QAbstractSocket::ConnectedState)) {
        ::close(fd);
        return {SocketConnect::Failed, socket.errorString()};
    }
    return {SocketConnect::Connected, {}};
}

} // namespace line
