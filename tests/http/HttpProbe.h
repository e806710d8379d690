#pragma once
// A client for the monitor's HTTP server that sends exactly the bytes a test gives, so that a
// path like /../../etc/passwd reaches the server as written, and reads the answer to its end.
// Every wait is bounded.
#include "tests/support/LoopbackPort.h"

#include <QByteArray>
#include <QString>

struct HttpAnswer {
    int status = 0;  // 0: no status line came (the connection was closed or refused)
    QByteArray head; // the status line and the headers
    QByteArray body;
    bool closed = false; // the server closed the connection (always, after an HTTP/1.0 answer)
};

// One request on a connection of its own: "METHOD PATH HTTP/1.0" with extraHeaders (each ending
// in \r\n), read until the server closes.
HttpAnswer httpRequest(int port, const QByteArray &method, const QByteArray &path,
                       const QByteArray &extraHeaders = {}, int timeoutMs = 10000);
inline HttpAnswer httpGet(int port, const QByteArray &path, int timeoutMs = 10000) {
    return httpRequest(port, "GET", path, {}, timeoutMs);
}

// The resident memory of a process in KiB (VmRSS); -1 when it cannot be read.
qint64 residentKib(qint64 pid);
