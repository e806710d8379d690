#include "serial/CommControl.h"

#include "modbus/RtuTiming.h"
#include "serial/DeviceLock.h"
#include "serial/ExclusivePort.h"
#include "serial/PortNaming.h"

#include <QStringList>

#include <limits>

namespace {

// "<rate>,N,8,1": the only framing the sensor speaks. Returns the rate, or 0 when the text is not
// of that form.
int baudRateOf(const QString &settings) {
    const QStringList parts = settings.split(QLatin1Char(','));
    if (parts.size() != 4)
        return 0;
    bool ok = false;
    const int rate = parts[0].toInt(&ok);
    if (!ok || rate <= 0)
        return 0;
    if (parts[1].compare(QLatin1String("N"), Qt::CaseInsensitive) != 0 ||
        parts[2] != QLatin1String("8") || parts[3] != QLatin1String("1"))
        return 0;
    return rate;
}

} // namespace

CommControl::CommControl(const QString &programDir, QObject *parent)
    : CommControl(QStringList{programDir}, parent) {
}

CommControl::CommControl(const QStringList &linkDirs, QObject *parent)
    : QObject(parent), m_linkDirs(linkDirs), m_port(this) {
    connect(&m_port, &QSerialPort::readyRead, this, &CommControl::onReadyRead);
    connect(&m_port, &QSerialPort::errorOccurred, this, &CommControl::onError);
    m_restOfReply.setSingleShot(true);
    m_restOfReply.setTimerType(Qt::PreciseTimer);
    connect(&m_restOfReply, &QTimer::timeout, this, &CommControl::onLineTimeElapsed);
}

CommControl::~CommControl() {
    // Closing may still signal; this object is half gone by the time m_port is destroyed.
    m_port.disconnect(this);
    m_port.close();
}

bool CommControl::setCommPort(std::int16_t port) {
    if (m_port.isOpen() || port < 1 || port > 255)
        return false;
    m_commPort = port;
    return true;
}

std::int16_t CommControl::CommPort() const {
    return m_commPort;
}

bool CommControl::setSettings(const QString &settings) {
    if (m_port.isOpen() || baudRateOf(settings) == 0)
        return false;
    m_settings = settings;
    return true;
}

QString CommControl::Settings() const {
    return m_settings;
}

bool CommControl::setPortOpen(bool open) {
    if (!open) {
        endHold();
        m_port.close();
        m_buffer.clear();
        return true;
    }
    if (m_port.isOpen())
        return false;

    // The same lock as the command line's: the canonical device, then the descriptor lock, so
    // that neither opens a device the other holds under another name.
    m_baudRate = baudRateOf(m_settings);
    m_buffer.clear();
    m_arrivedSinceEvent = 0;
    return exclusiveport::open(m_port, devicelock::canonicalDevice(devicePath()), m_baudRate) ==
           exclusiveport::Opened::Yes;
}

bool CommControl::PortOpen() const {
    return m_port.isOpen();
}

bool CommControl::setInputMode(int mode) {
    if (mode != 1)
        return false;
    m_inputMode = mode;
    return true;
}

int CommControl::InputMode() const {
    return m_inputMode;
}

bool CommControl::setInputLen(int length) {
    if (length < 0)
        return false;
    m_inputLen = length;
    return true;
}

int CommControl::InputLen() const {
    return m_inputLen;
}

bool CommControl::setInBufferCount(int count) {
    if (count != 0)
        return false;
    discardInput();
    return true;
}

int CommControl::InBufferCount() const {
    // Bytes QSerialPort holds but has not yet announced (it does not re-announce while a
    // readyRead handler runs) are received all the same.
    return int(m_buffer.size() + (m_port.isOpen() ? m_port.bytesAvailable() : 0));
}

bool CommControl::setOutBufferCount(int count) {
    if (count != 0)
        return false;
    if (m_port.isOpen())
        m_port.clear(QSerialPort::Output);
    return true;
}

int CommControl::OutBufferCount() const {
    return m_port.isOpen() ? int(m_port.bytesToWrite()) : 0;
}

bool CommControl::setSThreshold(int threshold) {
    if (threshold < 0)
        return false;
    m_sThreshold = threshold;
    return true;
}

int CommControl::SThreshold() const {
    return m_sThreshold;
}

bool CommControl::setRThreshold(std::int16_t threshold) {
    if (threshold < 0)
        return false;
    m_rThreshold = threshold;
    endHold();
    takePending();
    m_arrivedSinceEvent = int(m_buffer.size());
    // Queued, so that a caller arming the threshold is not re-entered by its own handler. A
    // buffer short of the threshold now can only reach it through readyRead, which checks for
    // itself: a check queued then would find nothing, and only cost the event loop a wake-up.
    if (m_rThreshold > 0 && m_buffer.size() >= m_rThreshold)
        QMetaObject::invokeMethod(this, &CommControl::checkThreshold, Qt::QueuedConnection);
    return true;
}

std::int16_t CommControl::RThreshold() const {
    return m_rThreshold;
}

bool CommControl::Output(const QByteArray &bytes) {
    if (!m_port.isOpen())
        return false;
    // QSerialPort would send on the next pass of the event loop, after the window has repainted;
    // flush() hands the request to the driver now, without waiting for it to go out.
    const bool queued = m_port.write(bytes) == bytes.size();
    m_port.flush();
    return queued;
}

QByteArray CommControl::Input() {
    takePending();
    if (m_inputLen == 0 || m_inputLen >= m_buffer.size()) {
        QByteArray all;
        all.swap(m_buffer);
        return all;
    }
    QByteArray head = m_buffer.left(m_inputLen);
    m_buffer.remove(0, m_inputLen);
    return head;
}

int CommControl::CommEvent() const {
    return m_commEvent;
}

QString CommControl::devicePath() const {
    return portDeviceForNumber(m_linkDirs, m_commPort);
}

void CommControl::onReadyRead() {
    if (m_restOfReply.isActive() || holdForRestOfReply())
        return;
    // A handler that runs an event loop can let QSerialPort read more while readyRead is being
    // handled; it does not announce those bytes again, so look for them here.
    do {
        takePending();
        checkThreshold();
    } while (m_port.isOpen() && m_port.bytesAvailable() > 0);
}

void CommControl::onError(QSerialPort::SerialPortError error) {
    // A closed port has nothing to report: a failed open is setPortOpen's answer, and Qt 6.4 may
    // still be flooding ReadError from the device that vanished.
    if (!m_port.isOpen())
        return;
    switch (error) {
    case QSerialPort::NoError:
    case QSerialPort::TimeoutError: // only from waitFor*, which this control never calls
    case QSerialPort::NotOpenError:
        return;
    case QSerialPort::ReadError:
    case QSerialPort::WriteError:
    case QSerialPort::ResourceError:
    case QSerialPort::DeviceNotFoundError:
    case QSerialPort::PermissionError:
    case QSerialPort::OpenError:
        // Qt 6.4 keeps a vanished device open and reports ReadError on every notifier wake-up;
        // closing now ends that flood, and the next request meets a closed port.
        endHold();
        m_port.close();
        m_buffer.clear();
        raiseQueued(kEvDeviceGone);
        return;
    case QSerialPort::UnsupportedOperationError:
    case QSerialPort::UnknownError:
        break;
    }
    if (!m_lineErrorQueued) {
        m_lineErrorQueued = true;
        raiseQueued(kEvLineError);
    }
}

void CommControl::raise(int event) {
    // A handler may run an event loop and so hear a nested event; it still reads its own kind
    // after that returns.
    const int outer = m_commEvent;
    m_commEvent = event;
    emit OnComm();
    m_commEvent = outer;
}

void CommControl::raiseQueued(int event) {
    // Faults come from inside QSerialPort's own notifier; the handler runs from a clean stack.
    QMetaObject::invokeMethod(
        this,
        [this, event] {
            if (event == kEvLineError)
                m_lineErrorQueued = false;
            raise(event);
        },
        Qt::QueuedConnection);
}

void CommControl::checkThreshold() {
    if (m_rThreshold <= 0 || m_buffer.size() < m_rThreshold || m_arrivedSinceEvent < m_rThreshold)
        return;
    m_arrivedSinceEvent = 0;
    raise(kEvReceive);
}

void CommControl::takePending() {
    if (!m_port.isOpen())
        return;
    // QSerialPort holds everything received in its own buffer, so bytesAvailable() is all there
    // is. readAll() would take a 64 KiB block from the heap for a reply of a few bytes, and glibc
    // hands it back to the kernel at once: two brk calls and fresh pages at every read.
    const qint64 pending = m_port.bytesAvailable();
    if (pending <= 0)
        return;
    const qsizetype had = m_buffer.size();
    m_buffer.resize(had + pending);
    const qint64 taken = qMax<qint64>(m_port.read(m_buffer.data() + had, pending), 0);
    m_buffer.resize(had + taken);
    // Only compared against RThreshold, so the count need not grow past it.
    const int cap = std::numeric_limits<std::int16_t>::max();
    m_arrivedSinceEvent = int(qMin<qint64>(qint64(m_arrivedSinceEvent) + taken, cap));
}

void CommControl::discardInput() {
    endHold();
    m_buffer.clear();
    m_arrivedSinceEvent = 0;
    if (!m_port.isOpen())
        return;
    // Both QSerialPort's buffer and the driver's queue, then whatever was already on its way.
    m_port.clear(QSerialPort::Input);
    m_port.skip(m_port.bytesAvailable());
}

bool CommControl::holdForRestOfReply() {
    // Only a threshold still out of reach is worth waiting for; with none armed, or with enough
    // in hand, the bytes are taken now as they come.
    const qint64 pending = m_port.isOpen() ? m_port.bytesAvailable() : 0;
    if (m_rThreshold <= 0 || pending <= 0 || m_baudRate <= 0)
        return false;
    const qint64 inHand = qMin<qint64>(m_buffer.size(), m_arrivedSinceEvent) + pending;
    const qint64 missing = m_rThreshold - inHand;
    if (missing <= 0)
        return false;
    // The missing bytes take their line time (modbus/RtuTiming.h). A long wait would
    // delay what does come of a reply that stops short, so it is bounded; a reply still short
    // after the wait is held again for what it still lacks.
    constexpr qint64 kLongestHoldUs = 20000;
    const qint64 lineTimeUs = qMin(modbus::lineTimeUs(missing, m_baudRate), kLongestHoldUs);
    // QSerialPort stops listening to the descriptor while its own buffer is full: limiting the
    // buffer to what it holds now makes the next byte's wake-up its last until the limit is
    // lifted. The bytes stay in the driver meanwhile, in order.
    m_port.setReadBufferSize(pending);
    m_restOfReply.start(int((lineTimeUs + 999) / 1000));
    return true;
}

void CommControl::onLineTimeElapsed() {
    // Listening again, QSerialPort reads what came meanwhile and announces it with readyRead.
    // What it already holds (read before its buffer filled) is taken now: no readyRead follows
    // for it if nothing more comes.
    endHold();
    takePending();
    checkThreshold();
}

void CommControl::endHold() {
    if (!m_restOfReply.isActive() && m_port.readBufferSize() == 0)
        return;
    m_restOfReply.stop();
    m_port.setReadBufferSize(0);
}

void OpenOnComm(CommControl &comm) {
    comm.setRThreshold(1);
    comm.setInputMode(1);
}
