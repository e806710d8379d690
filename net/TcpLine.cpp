#include "net/TcpLine.h"
#include "net/SocketConnect.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QThread>
#include <algorithm>
#ifdef Q_OS_LINUX
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#endif

namespace {

constexpr int kSliceMs = 100;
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

line::OpenResult TcpLine::open(const QString &name, int) {
    close();
    const line::ParsedAddress parsed = line::parseAddress(name);
    if (!parsed.address || !parsed.address->isGateway()) {
        m_address = {};
        m_address.text = name;
        return {line::OpenFailure::Other,
                parsed.error.isEmpty() ? QStringLiteral("%1: not a gateway address").arg(name)
                                       : parsed.error};
    }
    m_address = *parsed.address;
    const QString why = connectNow();
    if (!why.isEmpty())
        return {line::OpenFailure::Missing, QStringLiteral("%1: %2").arg(device(), why)};
    if (m_refusalCheckMs > 0) {
        QElapsedTimer clock;
        clock.start();
        for (;;) {
            // Computed once, so that the wait below is never negative (-1 waits without end).
            const qint64 left = m_refusalCheckMs - clock.elapsed();
            if (left <= 0 || stopRequested())
                break;
            m_socket.waitForReadyRead(int(std::min<qint64>(left, kSliceMs)));
            // Bytes before any request answer none: dropped as they come, so that a gateway
            // streaming junk cannot grow the buffer.
            m_socket.readAll();
            if (m_socket.state() != QAbstractSocket::ConnectedState) {
                m_socket.abort();
                return {line::OpenFailure::Busy,
                        QStringLiteral("%1: the gateway closed the connection at once (it may "
                                       "allow one client only, and have one)")
                            .arg(device())};
            }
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

master::LineStatus TcpLine::send(const master::Frame &frame) {
    if (!m_open) {
        m_error = QStringLiteral("%1: not connected").arg(device());
        return master::LineStatus::DeviceGone;
    }
    if (stopRequested())
        return master::LineStatus::Stopped;
    if (!stillConnected()) {
        // Closed while the line was idle, by the gateway after its last reply, or by us past an
        // abandoned reply: connect again, quietly, once the gateway can take us.
        if (!pauseBeforeReconnect())
            return master::LineStatus::Stopped;
        const QString why = connectNow();
        if (!why.isEmpty() && stopRequested())
            return master::LineStatus::Stopped; // a stop, not a gateway gone
        if (!why.isEmpty()) {
            m_open = false;
            m_error = QStringLiteral("%1: %2").arg(device(), why);
            return master::LineStatus::DeviceGone;
        }
    }
    // On an RTU line whatever came after the last exchange ended belongs to no request of ours.
    if (framing() == master::Framing::Rtu)
        m_socket.readAll();
    const qint64 written =
        m_socket.write(reinterpret_cast<const char *>(frame.data()), qint64(frame.size()));
    QElapsedTimer clock;
    clock.start();
    while (written == qint64(frame.size()) && m_socket.bytesToWrite() > 0 &&
           m_socket.state() == QAbstractSocket::ConnectedState) {
        if (stopRequested())
            return master::LineStatus::Stopped;
        if (clock.elapsed() > kConnectTimeoutMs)
            break;
        m_socket.waitForBytesWritten(kSliceMs);
    }
    m_requestSent.start();
    m_quietSince.start();
    if (written != qint64(frame.size()) || m_socket.bytesToWrite() > 0) {
        m_error = QStringLiteral("%1: the request could not be sent (%2)")
                      .arg(device(), m_socket.errorString());
        m_socket.abort();
        return master::LineStatus::Lost;
    }
    return master::LineStatus::Ok;
}

master::Received TcpLine::receive(int timeoutMs, std::size_t) {
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        if (m_socket.bytesAvailable() > 0) {
            const QByteArray chunk = m_socket.readAll();
            m_heardOnConnection = true;
            m_quietSince.start();
            return {master::LineStatus::Ok, std::vector<std::uint8_t>(chunk.begin(), chunk.end())};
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
                return {master::LineStatus::DeviceGone, {}};
            }
            m_error = m_heardOnConnection
                          ? QStringLiteral("the gateway closed the connection during the exchange")
                          : QStringLiteral("the gateway closed the connection before answering");
            return {master::LineStatus::Lost, {}};
        }
        const qint64 left = timeoutMs - clock.elapsed();
        if (left <= 0)
            return {master::LineStatus::Timeout, {}};
        if (stopRequested())
            return {master::LineStatus::Stopped, {}};
        m_socket.waitForReadyRead(int(std::min<qint64>(left, kSliceMs)));
    }
}

void TcpLine::replyAbandoned() {
    // Its queued replies go with the connection; the next request connects again.
    m_socket.abort();
    m_quietSince.start();
}

bool TcpLine::pauseBeforeReconnect() {
    while (m_quietSince.isValid() && m_quietSince.elapsed() < kReconnectPauseMs) {
        if (stopRequested())
            return false;
        QThread::msleep(static_cast<unsigned long>(
            std::clamp<qint64>(kReconnectPauseMs - m_quietSince.elapsed(), 1, kSliceMs)));
    }
    return true;
}
