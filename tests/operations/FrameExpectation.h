#pragma once
// Request bodies compared with the frame as it goes out: an 8-byte expectation is checked with
// its CRC, a 6-byte one as the bare body whose CRC bytes must still be zero.
#include "modbus/Crc16.h"

#include <QByteArray>

inline QByteArray asSent(RequestFrame frame, const QByteArray &expected)
{
    if (expected.size() == 8) {
        std::uint8_t low = 0, high = 0;
        modbus::completeFrame(frame, low, high);
    }
    return QByteArray(reinterpret_cast<const char *>(frame.data()), int(frame.size()));
}

inline QByteArray padded(const QByteArray &expected)
{
    return expected.size() == 8 ? expected : expected + QByteArray(2, '\0');
}
