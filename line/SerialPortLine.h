#pragma once
// The serial port as the master's line (line/Line.h), for programs without a window: blocking
// sends and receives on one port, the way a Modbus RTU master should make them. There is no
// window here, so waiting is fine.
//
// The port is opened exclusively, by its canonical device and with the device lock of
// serial/DeviceLock.h: a device another program holds under any name is refused, not shared.
// Before each request stale input is discarded and at least 3.5 character times of silence
// (never less than 1.75 ms) have passed since the line was last seen busy (a request sent, a
// reply's bytes or a wait for them); the first request after opening goes at once. Judging a
// reply is the master's: the line only hands over the bytes as they come.
//
// Every wait (the request going out, the reply, the rest of a reply on a slow line) is sliced
// (line/SlicedWait.h): a stop request ends a wait within a slice as Stopped, and no request goes
// out once it is set.
#include "line/Line.h"
#include "serial/BlockingPort.h"
#include <QElapsedTimer>
#include <QString>
#include <functional>

namespace line {

class SerialPortLine : public Line {
public:
    // 8 data bits, no parity, 1 stop bit. A link is followed at every open, so a name whose
    // link was moved opens the device it leads to now.
    OpenResult open(const QString &device, int baudRate) override;
    bool setBaudRate(int baudRate) override;
    void close() override;
    bool isOpen() const override { return m_port.isOpen(); }
    // The device last opened (or tried), every link resolved.
    QString device() const override { return m_device; }

    void setStopCheck(std::function<bool()> stopCheck) override {
        m_stopCheck = std::move(stopCheck);
    }

    // The frame as given (its CRC complete), after the silence and with stale input discarded.
    LineStatus send(const Frame &frame) override;
    // The bytes that arrive within timeoutMs. Once some have come, the line time of the `missing`
    // rest is slept at once, so a reply on a slow line comes in few pieces.
    Received receive(int timeoutMs, std::size_t missing) override;
    // The device and the port's error, after DeviceGone.
    QString deviceError() const override { return m_deviceError; }

private:
    bool stopRequested() const { return m_stopCheck && m_stopCheck(); }
    void keepSilence();
    // Closes the failed port once and keeps its error for deviceError().
    LineStatus gone();

    serial::BlockingPort m_port;
    QString m_device;
    QString m_deviceError;
    int m_baudRate = 9600;
    QElapsedTimer m_sinceLastFrame; // invalid until the first frame on this device
    std::function<bool()> m_stopCheck;
};

} // namespace line
