#pragma once
// Frames for the simulator tests, written as hex text so each case reads like a line capture.
#include "modbus/RequestFrame.h"
#include "tests/support/ReferenceCrc.h"

#include <QByteArray>
#include <algorithm>
#include <vector>

namespace simtest {

using ::withCrc;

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
