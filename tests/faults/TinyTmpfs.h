#pragma once
// A full disk on demand: a tmpfs of 8 KiB mounted over a directory for as long as the object
// lives. Only in a private mount namespace (see ChildRun.h): the machine's own mounts are never
// touched.
#include <QByteArray>
#include <QString>

class TinyTmpfs {
public:
    explicit TinyTmpfs(const QString &path);
    ~TinyTmpfs();
    TinyTmpfs(const TinyTmpfs &) = delete;
    TinyTmpfs &operator=(const TinyTmpfs &) = delete;

    bool isMounted() const { return m_mounted; }
    QString errorString() const { return m_error; }

private:
    QByteArray m_path;
    bool m_mounted = false;
    QString m_error;
};

// Writes into a new file until the file system refuses; true when it ended for want of space.
bool fillUp(const QString &path);
