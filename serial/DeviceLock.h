#pragma once
// One program a device, whatever name reaches it, root included. QSerialPort's lock file is named
// after the path it is given, and a terminal's exclusive mode does not keep root out, so the
// window's control and the command-line line both
//   - open the device by its canonical path, so that every link to it gives the same lock file;
//   - then take an advisory lock on the open descriptor, which holds for every name of the device
//     node and for programs that use another lock folder.
// On Windows a COM port is exclusive by the system and the names are not paths: both steps are
// no-ops there.
#include <QSerialPort>
#include <QString>

namespace devicelock {

// The device with every link resolved; as given when it does not exist (the open then fails as
// it should).
QString canonicalDevice(const QString &device);

// True when QSerialPort cannot make its lock file for this path because the file's name would be
// longer than a file system allows. Such a path fails to open whatever else holds the device.
bool lockFileNameTooLong(const QString &canonical);

// Takes the advisory lock of an open port without waiting. False when another open descriptor of
// the device holds it; the caller then closes the port. The lock goes with the descriptor.
bool lockOpenPort(QSerialPort &port);

} // namespace devicelock
