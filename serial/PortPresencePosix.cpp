/*
 * On POSIX a port is present exactly when its device path exists.
 */
#include "serial/PortPresence.h"

#include <QFileInfo>

bool portIsPresent(const QString &device) {
    return QFileInfo::exists(device);
}
