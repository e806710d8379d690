#include "line/SocketConnect.h"

#include <algorithm>

namespace line {

SocketConnect connectSocket(QTcpSocket &socket, const QHostAddress &address, quint16 port,
                            const QDeadlineTimer &deadline, const std::function<bool()> &stop) {
    socket.abort();
    if (stop && stop())
        return {SocketConnect::Stopped, {}};
    socket.connectToHost(address, port);
    // One wait for the whole time left: a wait that runs out abandons the attempt.
    if (socket.waitForConnected(int(std::max<qint64>(deadline.remainingTime(), 1))))
        return {SocketConnect::Connected, {}};
    const SocketConnect result{deadline.hasExpired() ? SocketConnect::OutOfTime
                                                     : SocketConnect::Failed,
                               socket.errorString()};
    socket.abort();
    return result;
}

} // namespace line
