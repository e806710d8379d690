#include "serial/PortNaming.h"

#include <QDir>
#include <QFileInfo>

QString portDeviceForNumber(const QStringList &linkDirs, int portNumber) {
    if (portNumber < 1 || portNumber > 255)
        return QString();
#ifdef Q_OS_WIN
    Q_UNUSED(linkDirs);
    return QStringLiteral("COM%1").arg(portNumber);
#else
    for (const QString &dir : linkDirs) {
        const QFileInfo link(QDir(dir).filePath(QStringLiteral("ports/COM%1").arg(portNumber)));
        if (link.isSymLink() || link.exists()) {
            // Qt names its lock file after the device it opens, so two links to one device must
            // resolve to the same name for the lock to keep a second program out.
            const QString target = link.canonicalFilePath();
            // A dangling link still names the device meant; opening it then fails as it should.
            return target.isEmpty() ? link.symLinkTarget() : target;
        }
    }
    return QStringLiteral("/dev/ttyS%1").arg(portNumber - 1);
#endif
}

QString portDeviceForNumber(const QString &programDir, int portNumber) {
    return portDeviceForNumber(QStringList{programDir}, portNumber);
}
