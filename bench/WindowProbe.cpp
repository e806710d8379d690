#include "bench/WindowProbe.h"

#include "app/frmMain.h"
#include "bench/BenchClock.h"
#include "serial/CommControl.h"

#include <QEvent>
#include <QIODevice>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTimer>

WindowProbe::WindowProbe(frmMain &window) : m_window(window) {
    // Connected after the window's own handler, so this runs once the reply has been decoded.
    connect(&window.MSComm1(), &CommControl::OnComm, this, &WindowProbe::onComm);
    // A timer event reaches the filter before Timer2 emits timeout, so the tick is stamped
    // before the window's handler runs.
    window.Timer2().installEventFilter(this);
    connect(&window.Timer2(), &QTimer::timeout, this, &WindowProbe::onTickHandled);
    // A button repaints itself and flushes before it emits released and then clicked; released is
    // where the window's own work begins.
    connect(window.comDoOnce, &QPushButton::released, this, [this] {
        if (m_exchange.clickNs != 0 && m_exchange.clickedNs == 0)
            m_exchange.clickedNs = monotonicNs();
    });
}

bool WindowProbe::attach() {
    // The control's one I/O device is its port; seen as a QIODevice, the bench needs no port API.
    m_port = m_window.MSComm1().findChild<QIODevice *>();
    if (!m_port || !m_port->isOpen())
        return false;
    connect(m_port, &QIODevice::bytesWritten, this, &WindowProbe::onBytesWritten);
    bool read = false, write = false;
    for (QSocketNotifier *notifier : m_port->findChildren<QSocketNotifier *>()) {
        notifier->installEventFilter(this);
        (notifier->type() == QSocketNotifier::Read ? read : write) = true;
    }
    return read && write;
}

void WindowProbe::reset() {
    m_exchange = Exchange{};
    m_bytesWritten = 0;
    m_repliesDecoded = 0;
    m_ticks.clear();
    m_writes.clear();
}

void WindowProbe::startRecording(std::size_t expected) {
    for (std::vector<std::int64_t> *stamps : {&m_ticks, &m_writes}) {
        stamps->assign(expected, 0);
        stamps->clear();
    }
    m_recording = true;
}

void WindowProbe::beginExchange() {
    m_exchange = Exchange{};
    m_exchange.clickNs = monotonicNs();
}

void WindowProbe::afterClick() {
    if (m_port && m_port->bytesToWrite() == 0)
        stampWrite(monotonicNs());
}

void WindowProbe::onTickHandled() {
    if (m_recording && m_port && m_port->bytesToWrite() == 0)
        stampWrite(monotonicNs());
}

bool WindowProbe::eventFilter(QObject *watched, QEvent *event) {
    if (event->type() == QEvent::SockAct)
        onNotifier(static_cast<QSocketNotifier *>(watched)->type() == QSocketNotifier::Read);
    else if (event->type() == QEvent::Timer && watched == &m_window.Timer2() && m_recording)
        m_ticks.push_back(monotonicNs());
    return false;
}

void WindowProbe::onNotifier(bool read) {
    const std::int64_t now = monotonicNs();
    if (read) {
        if (m_exchange.writtenNs != 0 && m_exchange.readableNs == 0)
            m_exchange.readableNs = now;
        return;
    }
    // A write wake-up with nothing waiting only confirms the previous write.
    if (m_port->bytesToWrite() != 0)
        stampWrite(now);
}

void WindowProbe::stampWrite(std::int64_t now) {
    if (m_exchange.clickNs != 0 && m_exchange.writtenNs == 0)
        m_exchange.writtenNs = now;
    if (m_recording)
        m_writes.push_back(now);
}

void WindowProbe::onBytesWritten(qint64 bytes) {
    m_bytesWritten += bytes;
}

void WindowProbe::onComm() {
    if (m_window.MSComm1().CommEvent() != CommControl::kEvReceive)
        return;
    // The lamp turns green only once a query's reply has passed its checks and been decoded.
    if (m_window.state().CmdType != RequestKind::Query || m_window.lampInFront() != Lamp::Connected)
        return;
    ++m_repliesDecoded;
    if (m_exchange.clickNs != 0 && m_exchange.decodedNs == 0)
        m_exchange.decodedNs = monotonicNs();
    emit replyDecoded();
}
