#pragma once
// COMn to a device. On Windows COMn is the port COMn. Elsewhere COMn is the device that the link
// ports/COMn points to in the first of the link folders that holds one (the program's folder,
// then the user's configuration folder), or /dev/ttyS(n-1) when none does.
// A number outside 1..255 names no port: the result is then empty.
#include <QString>
#include <QStringList>

QString portDeviceForNumber(const QStringList &linkDirs, int portNumber);
QString portDeviceForNumber(const QString &programDir, int portNumber);
