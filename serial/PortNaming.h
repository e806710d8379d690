#pragma once
// COMn to a device. On Windows COMn is the port COMn. Elsewhere COMn is the device that the link
// ports/COMn in the program directory points to, or /dev/ttyS(n-1) when there is no such link.
// A number outside 1..255 names no port: the result is then empty.
#include <QString>

QString portDeviceForNumber(const QString &programDir, int portNumber);
