#include "serial/MasterLine.h"

#include "serial/DeviceLock.h"
#include "serial/ExclusivePort.h"
#include "serial/LineTiming.h"
#include <QFileInfo>
#include <QThread>
#include <algorithm>
#include <cstring>

namespace {

// The longest a wait goes without asking the stop check.
constexpr qint64 kSliceMs = 100;

MasterLine::OpenResult failure(MasterLine::OpenFailure kind, const QString &message) {
    return {kind, message};
}

} // namespace

MasterLine::OpenResult MasterLine::open(const QString &name, int baudRate) {
    close();
    // The device the name leads to now: a link may have moved since the last open.
    const QString device = devicelock::canonicalDevice(name);
    // The silence is owed after a frame on this line; frames on another device do not count.
    if (device != m_device)
        m_sinceLastFrame.invalidate();
    m_device = device;
    m_baudRate = baudRate;
    if (name.isEmpty())
        return failure(OpenFailure::Missing, QStringLiteral("no serial port named"));
    // Messages name the port as given, and the device behind it when that differs.
    const QString shown = device == name ? name : QStringLiteral("%1 (%2)").arg(name, device);
#ifndef Q_OS_WIN
    if (!QFileInfo::exists(device))
        return failure(OpenFailure::Missing, QStringLiteral("%1: no such device").arg(shown));
#endif
    if (devicelock::lockFileNameTooLong(device))
        return failure(OpenFailure::Other,
                       QStringLiteral("%1: the device's path is too long for its lock file "
                                      "(%2 characters); give a device with a shorter path")
                           .arg(shown)
                           .arg(device.size()));
    switch (exclusiveport::open(m_port, device, baudRate)) {
    case exclusiveport::Opened::Yes:
        m_port.clear(QSerialPort::AllDirections);
        return {};
    case exclusiveport::Opened::Locked:
        return failure(OpenFailure::Busy,
                       QStringLiteral("%1: busy, another program holds the port (the device "
                                      "is locked)")
                           .arg(shown));
    case exclusiveport::Opened::OpenFailed:
        break;
    }
    const QSerialPort::SerialPortError error = m_port.error();
    const QString reason = m_port.errorString();
    switch (error) {
    case QSerialPort::DeviceNotFoundError:
        return failure(OpenFailure::Missing, QStringLiteral("%1: no such device").arg(shown));
    case QSerialPort::PermissionError:
    case QSerialPort::OpenError:
#ifdef Q_OS_UNIX
        // Qt reports a lock held by another program and a device we may not open alike; the
        // device's own access bits tell them apart.
        if (const QFileInfo info(device); !info.isReadable() || !info.isWritable())
            return failure(OpenFailure::NoPermission,
                           QStringLiteral("%1: permission denied; add your user to the group that "
                                          "owns the device (on Debian: sudo adduser $USER "
                                          "dialout, then log in again)")
                               .arg(shown));
#endif
        return failure(
            OpenFailure::Busy,
            QStringLiteral("%1: busy, another program holds the port (%2)").arg(shown, reason));
    default:
        return failure(OpenFailure::Other, QStringLiteral("%1: %2").arg(shown, reason));
    }
}

bool MasterLine::setBaudRate(int baudRate) {
    m_baudRate = baudRate;
    return m_port.setBaudRate(baudRate);
}

void MasterLine::close() {
    if (m_port.isOpen())
        m_port.close();
}

void MasterLine::keepSilence() {
    // Before this line's first frame there is nothing to keep apart: the port was not ours until
    // the open, which discarded whatever had arrived. Waiting there would only delay every short
    // run (3.6 ms at 9600 baud).
    if (!m_sinceLastFrame.isValid())
        return;
    const qint64 wait = linetiming::silenceUs(m_baudRate) - m_sinceLastFrame.nsecsElapsed() / 1000;
    if (wait > 0)
        QThread::usleep(static_cast<unsigned long>(wait));
}

bool MasterLine::sleepUnlessStopped(qint64 microseconds) {
    while (microseconds > 0) {
        if (stopRequested())
            return false;
        const qint64 step = std::min(microseconds, kSliceMs * 1000);
        QThread::usleep(static_cast<unsigned long>(step));
        microseconds -= step;
    }
    return true;
}

master::LineStatus MasterLine::gone() {
    m_deviceError = QStringLiteral("%1: %2").arg(m_device, m_port.errorString());
    // Qt 6.4 keeps reporting a vanished device as open; close it once here.
    m_port.close();
    return master::LineStatus::DeviceGone;
}

master::LineStatus MasterLine::send(const master::Frame &frame) {
    if (!m_port.isOpen())
        return gone();
    if (stopRequested())
        return master::LineStatus::Stopped;
    keepSilence();
    // Bytes still arriving from an earlier, abandoned reply must not become part of this one.
    m_port.clear(QSerialPort::Input);
    m_port.readAll();

    const qint64 written =
        m_port.write(reinterpret_cast<const char *>(frame.data()), qint64(frame.size()));
    if (written != qint64(frame.size()))
        return gone();
    // The frame's own line time and a second more: a port that takes longer has failed.
    const qint64 limitMs = linetiming::lineTimeUs(qint64(frame.size()), m_baudRate) / 1000 + 1000;
    QElapsedTimer clock;
    clock.start();
    master::LineStatus status = master::LineStatus::Ok;
    while (m_port.bytesToWrite() > 0) {
        if (stopRequested()) {
            status = master::LineStatus::Stopped;
            break;
        }
        const qint64 left = limitMs - clock.elapsed();
        if (left <= 0)
            return gone();
        if (!m_port.waitForBytesWritten(int(std::min(left, kSliceMs)))) {
            const QSerialPort::SerialPortError error = m_port.error();
            if (error != QSerialPort::TimeoutError && error != QSerialPort::NoError)
                return gone();
            m_port.clearError();
        }
    }
    m_sinceLastFrame.start();
    return status;
}

master::Received MasterLine::receive(int timeoutMs, std::size_t missing) {
    if (!m_port.isOpen())
        return {gone(), {}};
    QElapsedTimer clock;
    clock.start();
    master::Received r;
    for (;;) {
        const qint64 left = timeoutMs - clock.elapsed();
        if (left <= 0)
            break;
        if (stopRequested()) {
            r.status = master::LineStatus::Stopped;
            break;
        }
        if (!m_port.waitForReadyRead(int(std::min(left, kSliceMs)))) {
            const QSerialPort::SerialPortError error = m_port.error();
            if (error == QSerialPort::ReadError || error == QSerialPort::ResourceError)
                return {gone(), {}};
            if (error == QSerialPort::TimeoutError)
                m_port.clearError();
            continue;
        }
        const QByteArray chunk = m_port.readAll();
        if (chunk.isEmpty())
            continue;
        r.status = master::LineStatus::Ok;
        r.bytes.assign(chunk.begin(), chunk.end());
        // On a real line the rest of the reply needs its line time to arrive: wait that long
        // once instead of waking for every byte (at worst an exception reply waits a few
        // character times more).
        if (r.bytes.size() < missing) {
            const qint64 restUs =
                linetiming::lineTimeUs(qint64(missing - r.bytes.size()), m_baudRate);
            const qint64 leftUs = (timeoutMs - clock.elapsed()) * 1000;
            if (restUs > 0 && leftUs > 0 && !sleepUnlessStopped(std::min(restUs, leftUs)))
                r = {master::LineStatus::Stopped, {}};
        }
        break;
    }
    // The line was busy until now, as far as this line knows: the silence is owed from here.
    m_sinceLastFrame.start();
    return r;
}
