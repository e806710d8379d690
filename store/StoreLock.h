#pragma once
// One writer per store: a monitor holds an exclusive lock on a file beside its store (the
// store's path with ".lock" added) for its whole run, and writes its process id into it, so that
// a second monitor on the same store (another config with the same [store] path, or the same
// config started twice) is refused before it polls or connects anywhere, with the holder named.
// The lock is the kernel's (flock), so it goes with the process, however that ends, and a lock
// file left behind holds nothing. SQLite's own locks cannot serve: they are taken per
// transaction, and two writers take turns. Readers (history) take no lock. POSIX only: the store
// is not built on Windows.
#include <QString>
#include <QtGlobal>
#include <memory>

namespace store {

class StoreLock {
public:
    // The lock for the store at storePath (its path with links resolved), held until the object
    // goes; nullptr with *error set when another process holds it (naming it) or the lock file
    // cannot be made.
    static std::unique_ptr<StoreLock> acquire(const QString &storePath, QString *error);
    ~StoreLock();
    StoreLock(const StoreLock &) = delete;
    StoreLock &operator=(const StoreLock &) = delete;

    static QString lockPath(const QString &storePath);

private:
    explicit StoreLock(int fd) : m_fd(fd) {}
    int m_fd = -1;
};

} // namespace store
