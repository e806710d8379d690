#include "serial/ExclusivePort.h"

#include "serial/DeviceLock.h"

namespace exclusiveport {

Opened open(QSerialPort &port, const QString &device, int baudRate) {
    port.setPortName(device);
    port.setBaudRate(baudRate);
    port.setDataBits(QSerialPort::Data8);
    port.setParity(QSerialPort::NoParity);
    port.setStopBits(QSerialPort::OneStop);
    port.setFlowControl(QSerialPort::NoFlowControl);
    // QSerialPort takes the device's lock file and sets TIOCEXCL; root passes the latter, so the
    // descriptor lock is what keeps a second program out whatever name it used.
    if (!port.open(QIODevice::ReadWrite))
        return Opened::OpenFailed;
    if (!devicelock::lockOpenPort(port)) {
        port.close();
        return Opened::Locked;
    }
    return Opened::Yes;
}

} // namespace exclusiveport
