#pragma once
// The bench's side of the monitor's HTTP server: plain POSIX sockets on loopback, so that what a
// scrape costs the bench never mixes with Qt's event loop, and many can run at once from threads.
#include <QByteArray>
#include <QtGlobal>

namespace monitorbench {

struct HttpReply {
    int status = 0; // 0: no status line (refused, closed or timed out)
    qsizetype bytes = 0;
    QByteArray body;
};

// One "GET path HTTP/1.0" on a connection of its own with extraHeaders (each ending in \r\n),
// read until the server closes or timeoutMs passes.
HttpReply httpGet(int port, const QByteArray &path, int timeoutMs = 10000,
                  const QByteArray &extraHeaders = {});
// A connection opened and left silent; -1 when it could not be made. The caller closes it.
int openIdleConnection(int port);
// The CPU time of one thread of a process so far (its schedstat), in ns; -1 when unreadable.
qint64 threadCpuNs(long pid, long tid);

} // namespace monitorbench
