#pragma once
// Reads a fuzz input front to back. Past the end every read gives zeros or nothing, so a short
// input is still a whole test case.
#include <QString>
#include <cstddef>
#include <cstdint>
#include <vector>

class FuzzInput {
public:
    FuzzInput(const std::uint8_t *data, std::size_t size) : m_data(data), m_size(size) {}

    bool atEnd() const { return m_pos >= m_size; }

    std::uint8_t takeByte() { return atEnd() ? 0 : m_data[m_pos++]; }

    // Big-endian, as the bytes read in a hex dump of the seed files.
    std::int16_t takeInt16() {
        const int high = takeByte();
        return static_cast<std::int16_t>((high << 8) | takeByte());
    }
    std::uint16_t takeUint16() { return static_cast<std::uint16_t>(takeInt16()); }

    std::vector<std::uint8_t> takeBytes(std::size_t count) {
        const std::size_t n = count < m_size - m_pos ? count : m_size - m_pos;
        std::vector<std::uint8_t> bytes(m_data + m_pos, m_data + m_pos + n);
        m_pos += n;
        return bytes;
    }
    std::vector<std::uint8_t> takeRest() { return takeBytes(m_size - m_pos); }

    // Text up to the next line feed (dropped) or the end, read as UTF-8 the way a line edit's
    // text arrives; invalid sequences become replacement characters.
    QString takeLine() {
        std::size_t end = m_pos;
        while (end < m_size && m_data[end] != '\n')
            ++end;
        const QString line = QString::fromUtf8(reinterpret_cast<const char *>(m_data + m_pos),
                                               static_cast<qsizetype>(end - m_pos));
        m_pos = end < m_size ? end + 1 : end;
        return line;
    }

private:
    const std::uint8_t *m_data;
    std::size_t m_size;
    std::size_t m_pos = 0;
};
