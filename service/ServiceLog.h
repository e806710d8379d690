#pragma once
// The monitor's log on stderr, one line at a time from the polling and the publishing threads.
#include <QString>

namespace service {

// One line of the log. The journal stamps its lines itself; elsewhere they start with the local
// time. A line of the log is one line, whatever a port's or a file's name holds.
void logLine(const QString &text);
// A fault that keeps the service from starting, as the line's own, without the time.
void printError(const QString &text);

} // namespace service
