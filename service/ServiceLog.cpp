/*
 * Writes log lines and start-up faults to stderr, flushing each at once; log lines are stamped
 * with the local time unless the journal reads stderr.
 */
#include "service/ServiceLog.h"

#include "monitor/ShownText.h"

#include <QDateTime>
#include <QMutex>
#include <cstdio>

namespace service {

void printError(const QString &text) {
    std::fputs((text + QLatin1Char('\n')).toUtf8().constData(), stderr);
    std::fflush(stderr);
}

void logLine(const QString &text) {
    // Keeps lines from the polling and publishing threads from interleaving.
    static QMutex mutex;
    const QMutexLocker lock(&mutex);
    static const bool journal = qEnvironmentVariableIsSet("JOURNAL_STREAM");
    const QString shown = monitor::shownText(text);
    if (journal) {
        printError(shown);
        return;
    }
    const QDateTime local = QDateTime::currentDateTime();
    // Converting to a fixed offset makes Qt::ISODateWithMs write the numeric UTC offset into the
    // stamp.
    const QString stamp = local.toOffsetFromUtc(local.offsetFromUtc()).toString(Qt::ISODateWithMs);
    printError(stamp + QLatin1Char(' ') + shown);
}

} // namespace service
