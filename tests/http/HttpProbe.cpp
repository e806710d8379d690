/*
 * Sends one raw HTTP/1.0 request to a loopback port on a fresh QTcpSocket, collects every byte
 * until the server closes or one shared deadline runs out, then splits head from body at the first
 * blank line. The same deadline bounds the connect and all reads. The file also reads a process's
 * VmRSS from procfs.
 */
#include "tests/http/HttpProbe.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QHostAddress>
#include <QTcpSocket>

HttpAnswer httpRequest(int port, const QByteArray &method, const QByteArray &path,
                       const QByteArray &extraHeaders, int timeoutMs) {
    HttpAnswer answer;
    QTcpSocket socket;
    const QDeadlineTimer deadline(timeoutMs);
    socket.connectToHost(QHostAddress::LocalHost, quint16(port));
    // A refused or slow connect returns status 0 with closed set, so callers can tell "no answer"
    // from any real status.
    if (!socket.waitForConnected(int(deadline.remainingTime()))) {
        answer.closed = true;
        return answer;
    }
    // The method and path are written unchanged, so dot segments and percent escapes reach the
    // server as the test wrote them.
    socket.write(method + ' ' + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n" + extraHeaders + "\r\n");
    QByteArray all;
    while (!deadline.hasExpired()) {
        // The loop ends once the socket is closed and nothing is buffered; each wait is capped at
        // 200 ms so the deadline is checked often.
        if (socket.state() != QAbstractSocket::ConnectedState && socket.bytesAvailable() == 0)
            break;
        socket.waitForReadyRead(int(std::min<qint64>(deadline.remainingTime(), 200)));
        all += socket.readAll();
    }
    // Picks up bytes that arrived after the last wait returned.
    all += socket.readAll();
    answer.closed = socket.state() != QAbstractSocket::ConnectedState;
    const qsizetype end = all.indexOf("\r\n\r\n");
    answer.head = end < 0 ? all : all.left(end);
    answer.body = end < 0 ? QByteArray() : all.mid(end + 4);
    if (answer.head.startsWith("HTTP/1."))
        answer.status = answer.head.mid(9, 3).toInt();
    return answer;
}

qint64 residentKib(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    return -1;
}
