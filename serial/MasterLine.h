#pragma once
// The serial line under the Modbus master (master/SensorMaster.h) for programs without a window:
// blocking sends and receives on one port, the way a Modbus RTU master should make them. There
// is no window here, so waiting is fine.
//
// The port is opened exclusively, by its canonical device and with the device lock of
// serial/DeviceLock.h: a device another program holds under any name is refused, not shared.
// Before each request stale input is discarded and at least 3.5 character times of silence
// (never less than 1.75 ms) have passed since the line was last seen busy (a request sent, a
// reply's bytes or a wait for them); the first request after opening goes at once. Judging a
// reply is the master's: the line only hands over the bytes as they come.
//
// Every wait (the request going out, the reply, the rest of a reply on a slow line) is cut into
// slices of at most 100 ms, and the stop check is asked between them: a stop request ends a
// wait within that as Stopped, and no request goes out once it is set.
#include "modbus/RequestFrame.h"
#include "serial/Line.h"
#include <QElapsedTimer>
#include <QSerialPort>
#include <QString>
#include <cstdint>
#include <functional>
#include <vector>

class MasterLine : public line::Line {
public:
    using OpenFailure = line::OpenFailure;
    using OpenResult = line::OpenResult;

    // 8 data bits, no parity, 1 stop bit. A link is followed at every open, so a name whose
    // link was moved opens the device it leads to now.
    OpenResult open(const QString &device, int baudRate) override;
    bool setBaudRate(int baudRate);
    void close() override;
    bool isOpen() const override { return m_port.isOpen(); }
    // The device last opened (or tried), every link resolved.
    QString device() const override { return m_device; }

    void setStopCheck(std::function<bool()> stopCheck) override {
        m_stopCheck = std::move(stopCheck);
    }

    // The frame as given (its CRC complete), after the silence and with stale input discarded.
    master::LineStatus send(const master::Frame &frame) override;
    // The bytes that arrive within timeoutMs. Once some have come, the line time of the `missing`
    // rest is slept at once, so a reply on a slow line comes in few pieces.
    master::Received receive(int timeoutMs, std::size_t missing) override;
    // The device and the port's error, after DeviceGone.
    QString deviceError() const override { return m_deviceError; }

private:
    bool stopRequested() const { return m_stopCheck && m_stopCheck(); }
    void keepSilence();
    // Sleeps, in slices, unless a stop is requested; false when it was.
    bool sleepUnlessStopped(qint64 microseconds);
    // Closes the failed port once and keeps its error for deviceError().
    master::LineStatus gone();

    QSerialPort m_port;
    QString m_device;
    QString m_deviceError;
    int m_baudRate = 9600;
    QElapsedTimer m_sinceLastFrame; // invalid until the first frame on this device
    std::function<bool()> m_stopCheck;
};
