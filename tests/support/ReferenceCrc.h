#pragma once
// Modbus CRC-16, low-order byte first, written here apart from the program's own so that
// expected frames do not come from the code under test.
#include <QByteArray>
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

inline QByteArray withCrc(const QByteArray &hexBody) {
    QByteArray bytes = QByteArray::fromHex(hexBody);
    quint16 crc = 0xFFFF;
    for (const char c : bytes) {
        crc ^= quint8(c);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? quint16((crc >> 1) ^ 0xA001) : quint16(crc >> 1);
    }
    bytes.append(char(crc & 0xFF));
    bytes.append(char(crc >> 8));
    return bytes;
}

// Bytes as "01 03 00 00 00 02 C4 0B", for readable comparisons (Qt's hex, not the program's).
inline QByteArray hexOf(const QByteArray &bytes) {
    return bytes.toHex(' ').toUpper();
}
inline QByteArray hexOf(const std::vector<std::uint8_t> &bytes) {
    return hexOf(QByteArray(reinterpret_cast<const char *>(bytes.data()), qsizetype(bytes.size())));
}
template <std::size_t N> QByteArray hexOf(const std::array<std::uint8_t, N> &bytes) {
    return hexOf(QByteArray(reinterpret_cast<const char *>(bytes.data()), qsizetype(N)));
}
