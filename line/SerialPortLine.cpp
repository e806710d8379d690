#include "line/SerialPortLine.h"

#include "line/SlicedWait.h"
#include "modbus/RtuTiming.h"
#include "serial/DeviceLock.h"
#include <QFileInfo>
#include <QThread>
#include <algorithm>

namespace line {

namespace {

OpenResult failure(OpenFailure kind, const QString &message) {
    return {kind, message};
}

} // namespace

OpenResult SerialPortLine::open(const QString &name, int baudRate) {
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
    switch (m_port.open(device, baudRate)) {
    case serial::BlockingPort::Opened::Yes:
        return {};
    case serial::BlockingPort::Opened::Locked:
        return failure(OpenFailure::Busy,
                       QStringLiteral("%1: busy, another program holds the port (the device "
                                      "is locked)")
                           .arg(shown));
    case serial::BlockingPort::Opened::NotFound:
        return failure(OpenFailure::Missing, QStringLiteral("%1: no such device").arg(shown));
    case serial::BlockingPort::Opened::Refused:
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
        return failure(OpenFailure::Busy,
                       QStringLiteral("%1: busy, another program holds the port (%2)")
                           .arg(shown, m_port.errorString()));
    case serial::BlockingPort::Opened::Failed:
        break;
    }
    return failure(OpenFailure::Other, QStringLiteral("%1: %2").arg(shown, m_port.errorString()));
}

bool SerialPortLine::setBaudRate(int baudRate) {
    m_baudRate = baudRate;
    return m_port.setBaudRate(baudRate);
}

void SerialPortLine::close() {
    if (m_port.isOpen())
        m_port.close();
}

void SerialPortLine::keepSilence() {
    // Before this line's first frame there is nothing to keep apart: the port was not ours until
    // the open, which discarded whatever had arrived. Waiting there would only delay every short
    // run (3.6 ms at 9600 baud).
    if (!m_sinceLastFrame.isValid())
        return;
    const qint64 wait = modbus::silenceUs(m_baudRate) - m_sinceLastFrame.nsecsElapsed() / 1000;
    if (wait > 0)
        QThread::usleep(static_cast<unsigned long>(wait));
}

LineStatus SerialPortLine::gone() {
    m_deviceError = QStringLiteral("%1: %2").arg(m_device, m_port.errorString());
    // Qt 6.4 keeps reporting a vanished device as open; close it once here.
    m_port.close();
    return LineStatus::DeviceGone;
}

LineStatus SerialPortLine::send(const Frame &frame) {
    if (!m_port.isOpen())
        return gone();
    if (stopRequested())
        return LineStatus::Stopped;
    keepSilence();
    // Bytes still arriving from an earlier, abandoned reply must not become part of this one.
    m_port.discardInput();

    const qint64 written = m_port.write(frame.data(), frame.size());
    if (written != qint64(frame.size()))
        return gone();
    // The frame's own line time and a second more: a port that takes longer has failed.
    const qint64 limitMs = modbus::lineTimeUs(qint64(frame.size()), m_baudRate) / 1000 + 1000;
    bool failed = false;
    WaitEnd end = WaitEnd::Done;
    if (m_port.bytesToWrite() > 0)
        end = waitSliced(limitMs, m_stopCheck, [&](int sliceMs) {
            failed = m_port.waitForBytesWritten(sliceMs) == serial::BlockingPort::Wait::Failed;
            return failed || m_port.bytesToWrite() <= 0;
        });
    if (failed || end == WaitEnd::OutOfTime)
        return gone();
    m_sinceLastFrame.start();
    return end == WaitEnd::Stopped ? LineStatus::Stopped : LineStatus::Ok;
}

Received SerialPortLine::receive(int timeoutMs, std::size_t missing) {
    if (!m_port.isOpen())
        return {gone(), {}};
    QElapsedTimer clock;
    clock.start();
    Received r;
    bool failed = false;
    QByteArray chunk;
    const WaitEnd end = waitSliced(timeoutMs, m_stopCheck, [&](int sliceMs) {
        const serial::BlockingPort::Wait wait = m_port.waitForReadyRead(sliceMs);
        failed = wait == serial::BlockingPort::Wait::Failed;
        if (wait == serial::BlockingPort::Wait::Done)
            chunk = m_port.readAll();
        return failed || !chunk.isEmpty();
    });
    if (failed)
        return {gone(), {}};
    if (end == WaitEnd::Stopped)
        r.status = LineStatus::Stopped;
    if (end == WaitEnd::Done) {
        r.status = LineStatus::Ok;
        r.bytes.assign(chunk.begin(), chunk.end());
        // On a real line the rest of the reply needs its line time to arrive: wait that long
        // once instead of waking for every byte (at worst an exception reply waits a few
        // character times more).
        if (r.bytes.size() < missing) {
            const qint64 restUs = modbus::lineTimeUs(qint64(missing - r.bytes.size()), m_baudRate);
            const qint64 leftUs = (timeoutMs - clock.elapsed()) * 1000;
            if (restUs > 0 && leftUs > 0 &&
                !sleepUnlessStopped(std::min(restUs, leftUs), m_stopCheck))
                r = {LineStatus::Stopped, {}};
        }
    }
    // The line was busy until now, as far as this line knows: the silence is owed from here.
    m_sinceLastFrame.start();
    return r;
}

} // namespace line
