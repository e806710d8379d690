#pragma once
// The serial port as the master's serial line (line/SerialPortLine.h) drives it: blocking calls
// on one QSerialPort, for programs without a window, with the port's errors sorted into what the
// line acts on. QSerialPort stays here; the line holds the rules (silence, stale input, stops).
#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <cstddef>
#include <cstdint>
#include <memory>

class QSerialPort;

namespace serial {

class BlockingPort {
public:
    enum class Opened {
        Yes,      // open, 8N1, locked, anything buffered discarded
        Locked,   // another descriptor of the device holds its lock; closed again
        NotFound, // no such device
        Refused,  // a lock file held by another program, or the device's access bits
        Failed,   // anything else: errorString() says what
    };
    // How a wait ended.
    enum class Wait {
        Done,   // written, or bytes arrived
        Quiet,  // nothing within the time given (or a fault the port survives)
        Failed, // the device vanished or failed: the line closes the port
    };

    BlockingPort();
    ~BlockingPort();
    BlockingPort(const BlockingPort &) = delete;
    BlockingPort &operator=(const BlockingPort &) = delete;

    // `device` is the canonical path (serial/DeviceLock.h); opened exclusively, see
    // serial/ExclusivePort.h.
    Opened open(const QString &device, int baudRate);
    bool setBaudRate(int baudRate);
    // As QSerialPort's: on a port already closed it only sets the error to "not open".
    void close();
    bool isOpen() const;
    QString errorString() const;

    // Drops whatever arrived and was not read.
    void discardInput();
    // Queues the bytes; how many were taken.
    qint64 write(const std::uint8_t *bytes, std::size_t size);
    qint64 bytesToWrite() const;
    Wait waitForBytesWritten(int ms);
    Wait waitForReadyRead(int ms);
    QByteArray readAll();

private:
    std::unique_ptr<QSerialPort> m_port;
};

} // namespace serial
