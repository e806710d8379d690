#include "store/StoreLock.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace store {

QString StoreLock::lockPath(const QString &storePath) {
    // One store under two spellings (a relative path, a link) is one lock.
    const QFileInfo store(storePath);
    QString path = store.canonicalFilePath();
    if (path.isEmpty()) {
        const QString folder = store.absoluteDir().canonicalPath();
        path = folder.isEmpty() ? store.absoluteFilePath()
                                : folder + QLatin1Char('/') + store.fileName();
    }
    return path + QStringLiteral(".lock");
}

std::unique_ptr<StoreLock> StoreLock::acquire(const QString &storePath, QString *error) {
    const QString path = lockPath(storePath);
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (error)
            *error = QStringLiteral("cannot make the lock file %1: %2")
                         .arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return nullptr;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int why = errno;
        // The holder wrote its process id when it took the lock.
        char text[32] = {};
        const ssize_t got = ::pread(fd, text, sizeof text - 1, 0);
        ::close(fd);
        if (error) {
            if (why == EWOULDBLOCK) {
                const QByteArray pid = QByteArray(text, got > 0 ? int(got) : 0).trimmed();
                *error = QStringLiteral("the store %1 is in use by another monitor (%2); one "
                                        "store takes one monitor")
                             .arg(storePath,
                                  pid.isEmpty()
                                      ? QStringLiteral("its process id unknown")
                                      : QStringLiteral("process %1").arg(QString::fromLatin1(pid)));
            } else {
                *error = QStringLiteral("cannot lock %1: %2")
                             .arg(path, QString::fromLocal8Bit(std::strerror(why)));
            }
        }
        return nullptr;
    }
    const QByteArray pid = QByteArray::number(qint64(::getpid())) + '\n';
    // The lock holds without the id, which only names the holder in messages.
    [[maybe_unused]] const bool named =
        ::ftruncate(fd, 0) == 0 &&
        ::pwrite(fd, pid.constData(), size_t(pid.size()), 0) == ssize_t(pid.size());
    return std::unique_ptr<StoreLock>(new StoreLock(fd));
}

StoreLock::~StoreLock() {
    // Closing ends the lock; the file stays, as removing it could race a monitor starting.
    ::close(m_fd);
}

} // namespace store
