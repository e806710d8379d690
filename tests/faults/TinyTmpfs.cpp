/*
 * Mounts an 8 KiB tmpfs over a path while the object lives, detaching it on destruction; fillUp
 * writes 4 KiB blocks until a short write.
 */
#include "tests/faults/TinyTmpfs.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <sys/mount.h>

TinyTmpfs::TinyTmpfs(const QString &path) : m_path(QFile::encodeName(path)) {
    if (::mount("tmpfs", m_path.constData(), "tmpfs", MS_NOSUID | MS_NODEV, "size=8k,mode=0755") == 0)
        m_mounted = true;
    else
        m_error = QString::fromLocal8Bit(std::strerror(errno));
}

TinyTmpfs::~TinyTmpfs() {
    // MNT_DETACH lets the unmount succeed while files inside are still open.
    if (m_mounted)
        ::umount2(m_path.constData(), MNT_DETACH);
}

bool fillUp(const QString &path) {
    QFile filler(path);
    if (!filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return false;
    const QByteArray block(4096, 'x');
    for (int i = 0; i < 1024; ++i) {
        if (filler.write(block) != block.size())
            return true;
    }
    // All 1024 blocks, 4 MiB, fit: space never ran out.
    return false;
}
