#pragma once
// Whether a port that a name leads to is there now, without opening it (which would take it from
// its user for a moment): a device file on Linux, a DOS device name (COMn) on Windows.
#include <QString>

bool portIsPresent(const QString &device);
