#pragma once
// One TCP connect, waited for whole but stoppable. Qt's waitForConnected(ms) abandons the
// attempt when ms runs out, so it cannot be called in short slices: a handshake slower than a
// slice (a gateway behind a VPN, a first SYN lost and sent again after 1 s) would never connect.
// On Unix the connect is made on a descriptor of our own, waited for in slices that ask the stop
// check, and the connected descriptor is handed to the socket (SocketConnectPosix.cpp); elsewhere
// Qt waits the whole time left, and a stop is seen after it (SocketConnectQt.cpp).
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QString>
#include <QTcpSocket>
#include <functional>

namespace line {

struct SocketConnect {
    enum End { Connected, Failed, OutOfTime, Stopped };
    End end = Failed;
    QString error; // why, when Failed
};

// Connects `socket` to address:port before the deadline, asking `stop` between slices
// (line/SlicedWait.h). The socket is left unconnected unless Connected.
SocketConnect connectSocket(QTcpSocket &socket, const QHostAddress &address, quint16 port,
                            const QDeadlineTimer &deadline, const std::function<bool()> &stop);

} // namespace line
