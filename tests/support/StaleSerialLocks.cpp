/*
 * Scans /var/lock for LCK.. files and deletes each one whose first-line process id names no living
 * process.
 */
#include "tests/support/StaleSerialLocks.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <signal.h>

int removeStaleSerialLocks() {
    QDir folder(QStringLiteral("/var/lock"));
    int removed = 0;
    const QStringList names =
        folder.entryList({QStringLiteral("LCK..*")}, QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &name : names) {
        QFile file(folder.filePath(name));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        // The holder's process id is the file's first line.
        bool ok = false;
        const qint64 pid = file.readLine().trimmed().toLongLong(&ok);
        file.close();
        if (!ok || pid <= 0)
            continue;
        // Signal 0 only probes the process. Any error other than ESRCH, such as EPERM for another
        // user's process, leaves the file alone.
        if (::kill(pid_t(pid), 0) == 0 || errno != ESRCH)
            continue; // alive, or not ours to judge
        if (file.remove())
            ++removed;
    }
    return removed;
}
