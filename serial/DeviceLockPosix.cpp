// The descriptor lock where ports are device files. Built only on Unix: the one file of serial/
// that uses a POSIX header.
#include "serial/DeviceLock.h"

#include <cerrno>
#include <sys/file.h>

namespace devicelock {

bool lockOpenPort(QSerialPort &port) {
    const int fd = int(port.handle());
    if (fd < 0)
        return true;
    int result;
    do
        result = ::flock(fd, LOCK_EX | LOCK_NB);
    while (result != 0 && errno == EINTR);
    // Only a lock held elsewhere refuses the port; a device that takes no lock (ENOLCK, EINVAL)
    // still has QSerialPort's lock file.
    return result == 0 || errno != EWOULDBLOCK;
}

} // namespace devicelock
