// A port held the Windows way: QSerialPort opens a COM port with no sharing at all, so the system
// itself refuses a second program (the open fails with access denied), whoever it runs as.
#include "serial/DeviceLock.h"

namespace devicelock {

bool lockOpenPort(QSerialPort &) {
    return true;
}

} // namespace devicelock
