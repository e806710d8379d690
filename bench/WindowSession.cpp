/*
 * Sets up a measured window session. The constructor sends every message box the window asks for
 * into m_messages, creates the window in its own program directory, and shows it. It then checks,
 * in turn, that the window was exposed, that its serial control has the port open, that a click on
 * comDoOnce yields a decoded reply, and that the probe attaches; the first check that fails sets
 * m_error and skips the rest. Unless the directory could not be made, events are then settled and
 * the probe's counts zeroed, so the first query counts towards nothing.
 */
#include "bench/WindowSession.h"

#include "app/ClassicStyle.h"
#include "app/MessageSeam.h"
#include "app/frmMain.h"
#include "bench/WindowProbe.h"
#include "serial/CommControl.h"

#include <QCoreApplication>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

WindowSession::WindowSession(const QString &device) : m_dir(device) {
    setMessageSink([this](const MessageBoxRequest &m) { m_messages << m.text; });
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("could not make a program directory for %1").arg(device);
        return;
    }
    useClassicStyle(); // the look the program shows
    m_window = std::make_unique<frmMain>(m_dir.path());
    m_probe = std::make_unique<WindowProbe>(*m_window);
    m_window->show();
    if (!QTest::qWaitForWindowExposed(m_window.get()))
        m_error = QStringLiteral("the window was not exposed");
    else if (!m_window->MSComm1().PortOpen())
        m_error = QStringLiteral("the window did not open COM4 (%1)").arg(device);
    else if (!firstQuery())
        m_error = QStringLiteral("the window's first query got no decoded reply");
    else if (!m_probe->attach())
        m_error = QStringLiteral("the serial port's notifiers were not found");
    settleEvents();
    m_probe->reset();
}

WindowSession::~WindowSession() {
    // The probe holds a reference to the window, so it goes first; the sink's lambda captures
    // this, so it is cleared last.
    m_probe.reset();
    m_window.reset();
    setMessageSink({});
}

bool WindowSession::firstQuery() {
    // The port's write notifier only exists once something has been written.
    QSignalSpy decoded(m_probe.get(), &WindowProbe::replyDecoded);
    QTest::mouseClick(m_window->comDoOnce, Qt::LeftButton);
    // QSignalSpy::wait spins the event loop for up to 2000 ms and is false if replyDecoded never
    // came.
    return decoded.wait(2000);
}

void settleEvents() {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}
