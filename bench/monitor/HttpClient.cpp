/*
 * Runs the bench's HTTP client over blocking loopback sockets: connectLoopback opens the
 * connection, httpGet sends one request, reads until close, timeout or error and splits status and
 * body, and threadCpuNs reads a thread's CPU time from /proc.
 */
#include "bench/monitor/HttpClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <cstdio>

namespace monitorbench {

namespace {

int connectLoopback(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(quint16(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

} // namespace

HttpReply httpGet(int port, const QByteArray &path, int timeoutMs, const QByteArray &extraHeaders) {
    HttpReply reply;
    const int fd = connectLoopback(port);
    if (fd < 0)
        return reply;
    const QByteArray request =
        "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n" + extraHeaders + "\r\n";
    qsizetype sent = 0;
    while (sent < request.size()) {
        const ssize_t n =
            send(fd, request.constData() + sent, size_t(request.size() - sent), MSG_NOSIGNAL);
        if (n <= 0)
            break; // the server may close on a header too big: read what it said
        sent += n;
    }
    QByteArray all;
    QElapsedTimer clock;
    clock.start();
    char buffer[65536];
    while (clock.elapsed() < timeoutMs) {
        pollfd p{fd, POLLIN, 0};
        // The wait shrinks with the time already spent, so the whole read stays within timeoutMs
        // rather than timeoutMs per chunk.
        if (poll(&p, 1, int(timeoutMs - clock.elapsed())) <= 0)
            break;
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        all.append(buffer, n);
    }
    close(fd);
    reply.bytes = all.size();
    // In "HTTP/1.1 200 OK" the code sits at offsets 9 to 11; a reply without a status line leaves
    // status 0.
    if (all.startsWith("HTTP/1."))
        reply.status = all.mid(9, 3).toInt();
    const qsizetype end = all.indexOf("\r\n\r\n");
    // Without the blank line ending the headers, as on a cut-off reply, the body stays empty.
    if (end >= 0)
        reply.body = all.mid(end + 4);
    return reply;
}

int openIdleConnection(int port) {
    return connectLoopback(port);
}

qint64 threadCpuNs(long pid, long tid) {
    char path[96];
    std::snprintf(path, sizeof path, "/proc/%ld/task/%ld/schedstat", pid, tid);
    FILE *f = std::fopen(path, "r");
    if (!f)
        return -1;
    // The first field of schedstat is the time on CPU in ns; a failed parse reports -1.
    long long ns = -1;
    if (std::fscanf(f, "%lld", &ns) != 1)
        ns = -1;
    std::fclose(f);
    return ns;
}

} // namespace monitorbench
