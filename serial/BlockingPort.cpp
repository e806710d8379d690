/*
 * Wraps one owned QSerialPort in blocking calls and sorts its errors into the Opened and Wait
 * results the line acts on. Each wait reads the port's error state only after Qt's wait returned
 * false.
 */
#include "serial/BlockingPort.h"

#include "serial/ExclusivePort.h"
#include <QSerialPort>

namespace serial {

BlockingPort::BlockingPort() : m_port(std::make_unique<QSerialPort>()) {}

BlockingPort::~BlockingPort() = default;

BlockingPort::Opened BlockingPort::open(const QString &device, int baudRate) {
    // Only a plain open failure falls through to the error switch below; a lock held elsewhere has
    // its own answer.
    switch (exclusiveport::open(*m_port, device, baudRate)) {
    case exclusiveport::Opened::Yes:
        // Both directions are emptied so no bytes from before this open are read or sent.
        m_port->clear(QSerialPort::AllDirections);
        return Opened::Yes;
    case exclusiveport::Opened::Locked:
        return Opened::Locked;
    case exclusiveport::Opened::OpenFailed:
        break;
    }
    switch (m_port->error()) {
    case QSerialPort::DeviceNotFoundError:
        return Opened::NotFound;
    case QSerialPort::PermissionError:
    case QSerialPort::OpenError:
        return Opened::Refused;
    default:
        return Opened::Failed;
    }
}

bool BlockingPort::setBaudRate(int baudRate) {
    return m_port->setBaudRate(baudRate);
}

void BlockingPort::close() {
    m_port->close();
}

bool BlockingPort::isOpen() const {
    return m_port->isOpen();
}

QString BlockingPort::errorString() const {
    return m_port->errorString();
}

void BlockingPort::discardInput() {
    m_port->clear(QSerialPort::Input);
    // Whatever is still left in the port's own buffer is read and dropped.
    m_port->readAll();
}

qint64 BlockingPort::write(const std::uint8_t *bytes, std::size_t size) {
    return m_port->write(reinterpret_cast<const char *>(bytes), qint64(size));
}

qint64 BlockingPort::bytesToWrite() const {
    return m_port->bytesToWrite();
}

BlockingPort::Wait BlockingPort::waitForBytesWritten(int ms) {
    if (m_port->waitForBytesWritten(ms))
        return Wait::Done;
    const QSerialPort::SerialPortError error = m_port->error();
    if (error != QSerialPort::TimeoutError && error != QSerialPort::NoError)
        return Wait::Failed;
    // The timeout is cleared so that a later error() does not report it.
    m_port->clearError();
    return Wait::Quiet;
}

BlockingPort::Wait BlockingPort::waitForReadyRead(int ms) {
    if (m_port->waitForReadyRead(ms))
        return Wait::Done;
    // Qt 6.4 floods ReadError when the device vanishes; the first one ends the port.
    const QSerialPort::SerialPortError error = m_port->error();
    // Only these two end the port; any other error counts as Quiet and stays set, except a
    // timeout, which is cleared.
    if (error == QSerialPort::ReadError || error == QSerialPort::ResourceError)
        return Wait::Failed;
    if (error == QSerialPort::TimeoutError)
        m_port->clearError();
    return Wait::Quiet;
}

QByteArray BlockingPort::readAll() {
    return m_port->readAll();
}

} // namespace serial
