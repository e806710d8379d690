#pragma once
// What the page and /metrics say of the store, read through a read-only connection of the
// server's own at each request: the monitor's writer is never asked, and a store made anew in
// place of a damaged one is found at its path.
#include <QString>
#include <QtGlobal>

namespace http {

struct StoreFacts {
    bool readable = false;
    QString error;           // why not, when not readable
    qint64 usedBytes = 0;    // the pages in use
    qint64 unpublished = 0;  // readings not yet acknowledged by the broker
    qint64 oldestTimeMs = 0; // of the first row stored; 0 when the store has none
};

StoreFacts readStoreFacts(const QString &path);

} // namespace http
