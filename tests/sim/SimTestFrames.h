#pragma once
// Frames for the simulator tests, written as hex text so each case reads like a line capture.
#include "modbus/Crc16.h"
#include "modbus/RequestFrame.h"

#include <QByteArray>
#include <algorithm>
#include <vector>

namespace simtest {

inline QByteArray withCrc(const QByteArray &hexBody) {
    QByteArray bytes = QByteArray::fromHex(hexBody);
    const std::uint16_t crc =
        modbus::crc16(reinterpret_cast<const std::uint8_t *>(bytes.constData()),
                      static_cast<std::size_t>(bytes.size()));
    bytes.append(static_cast<char>(crc & 0xFF));
    bytes.append(static_cast<char>(crc >> 8));
    return bytes;
}

inline RequestFrame toFrame(const QByteArray &bytes) {
    RequestFrame frame{};
    std::copy_n(bytes.constData(), std::min<qsizetype>(bytes.size(), 8), frame.begin());
    return frame;
}

inline QByteArray toBytes(const std::vector<std::uint8_t> &bytes) {
    return QByteArray(reinterpret_cast<const char *>(bytes.data()),
                      static_cast<qsizetype>(bytes.size()));
}

} // namespace simtest
