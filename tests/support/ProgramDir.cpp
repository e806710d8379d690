/*
 * Links ports/COMn in the temporary directory to a device path, making ports first.
 */
#include "tests/support/ProgramDir.h"

#include <QDir>
#include <QFile>

bool ProgramDirFixture::linkPort(int n, const QString &devicePath) {
    const QDir dir(m_dir.path());
    if (!m_dir.isValid() || !dir.mkpath(QStringLiteral("ports")))
        return false;
    const QString link = dir.filePath(QStringLiteral("ports/COM%1").arg(n));
    // QFile::link does not replace an existing file, so any earlier link goes first.
    QFile::remove(link);
    return QFile::link(devicePath, link);
}
