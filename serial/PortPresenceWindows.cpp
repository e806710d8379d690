// COMn is not a file: Windows lists the ports among its DOS device names, which an adapter
// plugged in adds and one pulled out removes.
#include "serial/PortPresence.h"

#include <iterator>
#include <string>
#include <windows.h>

bool portIsPresent(const QString &device) {
    wchar_t target[1024];
    const std::wstring name = device.toStdWString();
    return QueryDosDeviceW(name.c_str(), target, DWORD(std::size(target))) != 0;
}
