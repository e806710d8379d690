#pragma once
// The command-line master's serial line: blocking request/reply exchanges on one port, the way a
// Modbus RTU master should do them. There is no window here, so waiting is fine.
//
// The port is opened exclusively (a port another program holds is refused, not shared). Before
// each request stale input is discarded and at least 3.5 character times of silence (never less
// than 1.75 ms) have passed since the last frame on this port; the first request after opening
// goes at once. A reply is read until it is complete by
// modbus::judgeReply (the expected length, or a well-formed exception reply) or the timeout.
#include "modbus/ReplyAcceptance.h"
#include "modbus/RequestFrame.h"
#include <QElapsedTimer>
#include <QSerialPort>
#include <QString>
#include <cstdint>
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
        bool accepted() const { return judgement.verdict == modbus::ReplyVerdict::Accepted; }
    };

    OpenResult open(const QString &device, int baudRate); // 8 data bits, no parity, 1 stop bit
    bool setBaudRate(int baudRate);
    void close();
    bool isOpen() const { return m_port.isOpen(); }
    QString device() const { return m_device; }

    // Completes the request's CRC, sends it and waits up to timeoutMs for the reply.
    Exchange transact(RequestFrame request, const modbus::ReplyExpectation &expected,
                      int timeoutMs);

private:
    void keepSilence();
    Exchange gone();

    QSerialPort m_port;
    QString m_device;
    int m_baudRate = 9600;
    QElapsedTimer m_sinceLastFrame; // invalid until the first frame on this device
};
