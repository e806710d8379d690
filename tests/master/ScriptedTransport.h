#pragma once
// A line without a port for tests of the master: it records every frame sent and plays the line
// from a script, one step for each time the master waits. An empty script is silence. It opens
// whatever it is given; a test that needs more of a port overrides open() and the rest.
#include "line/Line.h"
#include "tests/support/ReferenceCrc.h"

#include <QByteArray>
#include <QList>

struct LineStep {
    enum Kind {
        Bytes,      // these bytes arrive
        Silence,    // nothing arrives before the timeout
        Gone,       // the device vanishes while the master waits
        GoneAtSend, // the device has vanished when the master next sends
        Stop,       // the user stops the wait
    };
    Kind kind = Silence;
    QByteArray bytes;
};
using LineScript = QList<LineStep>;

inline LineStep arrive(const QByteArray &bytes) {
    return {LineStep::Bytes, bytes};
}
inline LineStep silence() {
    return {LineStep::Silence, {}};
}
inline LineStep gone() {
    return {LineStep::Gone, {}};
}
inline LineStep goneAtSend() {
    return {LineStep::GoneAtSend, {}};
}
inline LineStep stop() {
    return {LineStep::Stop, {}};
}

class ScriptedTransport : public line::Line {
public:
    LineScript script;
    QList<QByteArray> sent; // each frame as "01 03 00 00 00 05 85 C9"
    bool goneForGood = false;

    line::OpenResult open(const QString &, int) override { return {}; }
    bool setBaudRate(int) override { return true; }
    void close() override {}
    bool isOpen() const override { return true; }
    QString device() const override { return QStringLiteral("scripted"); }
    void setStopCheck(std::function<bool()>) override {}

    line::LineStatus send(const line::Frame &frame) override {
        if (!script.isEmpty() && script.first().kind == LineStep::GoneAtSend) {
            script.removeFirst();
            goneForGood = true;
        }
        if (goneForGood)
            return line::LineStatus::DeviceGone;
        sent.append(hexOf(frame));
        return line::LineStatus::Ok;
    }

    line::Received receive(int, std::size_t) override {
        if (goneForGood)
            return {line::LineStatus::DeviceGone, {}};
        if (script.isEmpty() || script.first().kind == LineStep::GoneAtSend)
            return {line::LineStatus::Timeout, {}};
        const LineStep step = script.takeFirst();
        switch (step.kind) {
        case LineStep::Bytes:
            return {line::LineStatus::Ok,
                    std::vector<std::uint8_t>(step.bytes.begin(), step.bytes.end())};
        case LineStep::Gone:
            goneForGood = true;
            return {line::LineStatus::DeviceGone, {}};
        case LineStep::Stop:
            return {line::LineStatus::Stopped, {}};
        case LineStep::Silence:
        case LineStep::GoneAtSend:
            break;
        }
        return {line::LineStatus::Timeout, {}};
    }

    QString deviceError() const override { return QStringLiteral("device vanished"); }
};
