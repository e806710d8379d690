#include "line/TcpLine.h"

#include "line/SlicedWait.h"
#include "line/SocketConnect.h"
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <algorithm>
#ifdef Q_OS_LINUX
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#endif

namespace line {

namespace {

// A gateway that refuses a client closes the new connection within this; one that closes instead
// of answering for a silent sensor waits for it first (its serial timeout, hundreds of ms).
constexpr int kRefusalWindowMs = 200;
// Keep-alive: probe after 10 s of silence, every 5 s, give up after 3; a dead gateway is
// noticed within 25 s even on a line polled once a minute.
constexpr int kKeepIdleS = 10;
constexpr int kKeepIntervalS = 5;
constexpr int kKeepCount = 3;

void setSocketOptions(QTcpSocket &socket) {
    socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    socket.setSocketOption(QAbstractSocket::KeepAliveOption, 1);
#ifdef Q_OS_LINUX
    const int fd = int(socket.socketDescriptor());
    if (fd >= 0) {
        setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &kKeepIdleS, sizeof kKeepIdleS);
        setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &kKeepIntervalS, sizeof kKeepIntervalS);
        setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &kKeepCount, sizeof kKeepCount);
    }
#endif
}

} // namespace

OpenResult TcpLine::open(const QString &name, int) {
    close();
    const ParsedAddress parsed = parseAddress(name);
    if (!parsed.address || !parsed.address->isGateway()) {
        m_address = {};
        m_address.text = name;
        return {OpenFailure::Other, parsed.error.isEmpty()
                                        ? QStringLiteral("%1: not a gateway address").arg(name)
                                        : parsed.error};
    }
    m_address = *parsed.address;
    const QString why = connectNow();
    if (!why.isEmpty())
        return {OpenFailure::Missing, QStringLiteral("%1: %2").arg(device(), why)};
    if (m_refusalCheckMs > 0) {
        const WaitEnd end = waitSliced(m_refusalCheckMs, m_stopCheck, [this](int sliceMs) {
            m_socket.waitForReadyRead(sliceMs);
            // Bytes before any request answer none: dropped as they come, so that a gateway
            // streaming junk cannot grow the buffer.
            m_socket.readAll();
            return m_socket.state() != QAbstractSocket::ConnectedState;
        });
        if (end == WaitEnd::Done) {
            m_socket.abort();
            return {OpenFailure::Busy,
                    QStringLiteral("%1: the gateway closed the connection at once (it may "
                                   "allow one client only, and have one)")
                        .arg(device())};
        }
    }
    m_open = true;
    return {};
}

void TcpLine::close() {
    m_open = false;
    m_socket.abort();
}

QString TcpLine::connectNow() {
    m_socket.abort();
    m_heardOnConnection = false;
    const QDeadlineTimer deadline(kConnectTimeoutMs);
    const GatewayHost::Found found = m_gatewayHost.addresses(m_address.host, deadline, m_stopCheck);
    QString why = found.error;
    for (const QHostAddress &address : found.addresses) {
        const SocketConnect attempt =
            connectSocket(m_socket, address, quint16(m_address.port), deadline, m_stopCheck);
        if (attempt.end == SocketConnect::Connected) {
            setSocketOptions(m_socket);
            return {};
        }
        if (attempt.end == SocketConnect::Stopped)
            return QStringLiteral("stopped while connecting");
        why = attempt.end == SocketConnect::OutOfTime
                  ? QStringLiteral("no connection within %1 ms").arg(kConnectTimeoutMs)
                  : attempt.error;
    }
    return why;
}

bool TcpLine::stillConnected() {
    if (m_socket.state() != QAbstractSocket::ConnectedState)
        return false;
    // Reads what is waiting; a close by the gateway turns the state to unconnected.
    m_socket.waitForReadyRead(0);
    return m_socket.state() == QAbstractSocket::ConnectedState;
}

LineStatus TcpLine::send(const Frame &frame) {
    if (!m_open) {
        m_error = QStringLiteral("%1: not connected").arg(device());
        return LineStatus::DeviceGone;
    }
    if (stopRequested())
        return LineStatus::Stopped;
    if (!stillConnected()) {
        // Closed while the line was idle, by the gateway after its last reply, or by us past an
        // abandoned reply: connect again, quietly, once the gateway can take us.
        if (!pauseBeforeReconnect())
            return LineStatus::Stopped;
        const QString why = connectNow();
        if (!why.isEmpty() && stopRequested())
            return LineStatus::Stopped; // a stop, not a gateway gone
        if (!why.isEmpty()) {
            m_open = false;
            m_error = QStringLiteral("%1: %2").arg(device(), why);
            return LineStatus::DeviceGone;
        }
    }
    // On an RTU line whatever came after the last exchange ended belongs to no request of ours.
    if (framing() == Framing::Rtu)
        m_socket.readAll();
    const qint64 written =
        m_socket.write(reinterpret_cast<const char *>(frame.data()), qint64(frame.size()));
    const auto sent = [this] {
        return m_socket.bytesToWrite() <= 0 || m_socket.state() != QAbstractSocket::ConnectedState;
    };
    if (written == qint64(frame.size()) && !sent() &&
        waitSliced(kConnectTimeoutMs, m_stopCheck, [&](int sliceMs) {
            m_socket.waitForBytesWritten(sliceMs);
            return sent();
        }) == WaitEnd::Stopped)
        return LineStatus::Stopped;
    m_requestSent.start();
    m_quietSince.start();
    if (written != qint64(frame.size()) || m_socket.bytesToWrite() > 0) {
        m_error = QStringLiteral("%1: the request could not be sent (%2)")
                      .arg(device(), m_socket.errorString());
        m_socket.abort();
        return LineStatus::Lost;
    }
    return LineStatus::Ok;
}

Received TcpLine::receive(int timeoutMs, std::size_t) {
    const auto arrived = [this] {
        return m_socket.bytesAvailable() > 0 || m_socket.state() != QAbstractSocket::ConnectedState;
    };
    WaitEnd end = WaitEnd::Done;
    if (!arrived())
        end = waitSliced(timeoutMs, m_stopCheck, [&](int sliceMs) {
            m_socket.waitForReadyRead(sliceMs);
            return arrived();
        });
    if (m_socket.bytesAvailable() > 0) {
        const QByteArray chunk = m_socket.readAll();
        m_heardOnConnection = true;
        m_quietSince.start();
        return {LineStatus::Ok, std::vector<std::uint8_t>(chunk.begin(), chunk.end())};
    }
    if (m_socket.state() != QAbstractSocket::ConnectedState) {
        m_socket.abort();
        m_quietSince.start();
        // Closed at once, before any gateway could have asked a sensor: it will not have us.
        // Later, it is this request's failure: an idle close, or a close instead of 0x0B.
        if (!m_heardOnConnection && m_requestSent.elapsed() < kRefusalWindowMs) {
            m_open = false;
            m_error = QStringLiteral("%1: the gateway closed the connection before answering "
                                     "(it may allow one client only, and have one)")
                          .arg(device());
            return {LineStatus::DeviceGone, {}};
        }
        m_error = m_heardOnConnection
                      ? QStringLiteral("the gateway closed the connection during the exchange")
                      : QStringLiteral("the gateway closed the connection before answering");
        return {LineStatus::Lost, {}};
    }
    return {end == WaitEnd::Stopped ? LineStatus::Stopped : LineStatus::Timeout, {}};
}

void TcpLine::replyAbandoned() {
    // Its queued replies go with the connection; the next request connects again.
    m_socket.abort();
    m_quietSince.start();
}

bool TcpLine::pauseBeforeReconnect() {
    if (!m_quietSince.isValid())
        return true;
    const qint64 leftMs = kReconnectPauseMs - m_quietSince.elapsed();
    return leftMs <= 0 || sleepUnlessStopped(leftMs * 1000, m_stopCheck);
}

} // namespace line
