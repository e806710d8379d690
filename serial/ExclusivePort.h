#pragma once
// Opening a serial port the one way this system does, for the window's control and the command
// line's line alike: the device as given (the caller passes its canonical path, see
// serial/DeviceLock.h), 8 data bits, no parity, 1 stop bit, no flow control, then the
// descriptor lock. What a failure means to the user is the caller's to say.
#include <QSerialPort>
#include <QString>

namespace exclusiveport {

enum class Opened {
    Yes,
    OpenFailed, // QSerialPort refused: its error() and errorString() say why
    Locked,     // another descriptor of the device holds its lock; the port was closed again
};

Opened open(QSerialPort &port, const QString &device, int baudRate);

} // namespace exclusiveport
