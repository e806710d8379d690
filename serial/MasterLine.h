#pragma once
// The command-line master's serial line: blocking request/reply exchanges on one port, the way a
// Modbus RTU master should do them. There is no window here, so waiting is fine.
//
// The port is opened exclusively, by its canonical device and with the device lock of
// serial/DeviceLock.h: a device another program holds under any name is refused, not shared.
// Before each request stale input is discarded and at least 3.5 character times of silence
// (never less than 1.75 ms) have passed since the last frame on this port; the first request
// after opening goes at once. A reply is read until it is complete by modbus::judgeReply (the
// expected length, or a well-formed exception reply) or the timeout.
//
// Every wait (the request going out, the reply, the rest of a reply on a slow line) is cut into
// slices of at most 100 ms, and the stop check is asked between them: a stop request ends an
// exchange within that, without a retry, and no request goes out once it is set.
#include "modbus/ReplyAcceptance.h"
#include "modbus/RequestFrame.h"
#include <QElapsedTimer>
#include <QSerialPort>
#include <QString>
#include <cstdint>
#include <functional>
#include <vector>

class MasterLine {
public:
    enum class OpenFailure { None, Missing, Busy, NoPermission, Other };
    struct OpenResult {
        OpenFailure failure = OpenFailure::None;
        QString message; // names the device; for permission, how to get access
        bool ok() const { return failure == OpenFailure::None; }
    };

    struct Exchange {
        modbus::ReplyJudgement judgement; // Incomplete after a timeout
        std::vector<std::uint8_t> reply;  // the bytes received, at most the expected length
        bool deviceGone = false;          // the port failed; it has been closed
        QString deviceError;              // the port's error when deviceGone
        bool stopped = false;             // the stop check ended the exchange (not a timeout)
        bool accepted() const { return judgement.verdict == modbus::ReplyVerdict::Accepted; }
    };

    // 8 data bits, no parity, 1 stop bit. A link is followed at every open, so a name whose
    // link was moved opens the device it leads to now.
    OpenResult open(const QString &device, int baudRate);
    bool setBaudRate(int baudRate);
    void close();
    bool isOpen() const { return m_port.isOpen(); }
    // The device last opened (or tried), every link resolved.
    QString device() const { return m_device; }

    // Asked between the slices of every wait; true ends the exchange as stopped.
    void setStopCheck(std::function<bool()> stopCheck) { m_stopCheck = std::move(stopCheck); }

    // Completes the request's CRC, sends it and waits up to timeoutMs for the reply.
    Exchange transact(RequestFrame request, const modbus::ReplyExpectation &expected,
                      int timeoutMs);

private:
    bool stopRequested() const { return m_stopCheck && m_stopCheck(); }
    void keepSilence();
    // Sleeps, in slices, unless a stop is requested; false when it was.
    bool sleepUnlessStopped(qint64 microseconds);
    Exchange gone();
    Exchange stopped();

    QSerialPort m_port;
    QString m_device;
    int m_baudRate = 9600;
    QElapsedTimer m_sinceLastFrame; // invalid until the first frame on this device
    std::function<bool()> m_stopCheck;
};
