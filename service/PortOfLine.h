#pragma once
// The configured line (a serial port or a gateway's connection) as the polling loop's port.
#include "monitor/PollingLoop.h"
#include "serial/Line.h"

#include <QString>
#include <functional>
#include <memory>

namespace service {

class PortOfLine : public monitor::LinePort {
public:
    // The line's waits end when stopRequested says so.
    PortOfLine(const QString &address, std::function<bool()> stopRequested);
    line::OpenResult open(const QString &device, int baud) override;
    void close() override { m_line->close(); }
    bool isOpen() const override { return m_line->isOpen(); }
    QString device() const override { return m_line->device(); }
    master::Transport &transport() override { return *m_line; }

private:
    static constexpr int kRefusalCheckMs = 200;
    std::unique_ptr<line::Line> m_line;
};

// "/dev/ttyUSB0 at 9600 baud", or "tcp://gw1 (Modbus TCP gateway gw1:502, timeout 1500 ms)".
QString lineText(const config::LineConfig &l);

} // namespace service
