#include "serial/DeviceLock.h"

#include <QFile>
#include <QFileInfo>

namespace devicelock {

QString canonicalDevice(const QString &device) {
#ifdef Q_OS_WIN
    return device;
#else
    const QString canonical = QFileInfo(device).canonicalFilePath();
    return canonical.isEmpty() ? device : canonical;
#endif
}

bool lockFileNameTooLong(const QString &canonical) {
#ifdef Q_OS_WIN
    Q_UNUSED(canonical);
    return false;
#else
    // QSerialPort names its lock file "LCK.." and the path without "/dev/", every '/' made '_';
    // one file name holds at most 255 bytes on the usual file systems.
    constexpr qsizetype kNameMax = 255;
    const QString name =
        canonical.startsWith(QLatin1String("/dev/")) ? canonical.mid(5) : canonical;
    return QFile::encodeName(QLatin1String("LCK..") + name).size() > kNameMax;
#endif
}

} // namespace devicelock
