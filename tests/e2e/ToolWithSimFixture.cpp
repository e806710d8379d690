/*
 * Prepares a program directory, starts the simulator on a link inside it, writes comm.set, then
 * creates the window on that directory. The order matters: the window opens COM1 at start-up, so
 * the link and comm.set must exist first. Steps report failure by storing a message through fail
 * and returning false instead of asserting. setPh, clickAndWaitForEvent and stopSimulator check
 * for the simulator or window first and fail cleanly when it is absent.
 */
#include "tests/e2e/ToolWithSimFixture.h"

#include "app/FormState.h"
#include "app/frmMain.h"
#include "serial/CommControl.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QtTest>

ToolWithSimFixture::ToolWithSimFixture() = default;

ToolWithSimFixture::~ToolWithSimFixture() {
    // The window goes first so that it never handles the device vanishing on its way out.
    m_window.reset();
    m_sim.reset();
}

QString ToolWithSimFixture::linkPath() const {
    return QDir(m_programDir.path()).filePath(QStringLiteral("ports/COM1"));
}

// Returning false lets callers write return fail(...) or join it with || after a call that
// returned false.
bool ToolWithSimFixture::fail(const QString &message) {
    m_error = message;
    return false;
}

bool ToolWithSimFixture::start(const QStringList &simOptions, int timeoutMs) {
    if (m_sim)
        return fail(QStringLiteral("start() called twice"));
    if (!m_programDir.isValid() || !QDir(m_programDir.path()).mkpath(QStringLiteral("ports")))
        return fail(QStringLiteral("no program directory"));

    // One deadline covers every step of start-up; each step gets only the time that is left.
    const QDeadlineTimer deadline(timeoutMs);
    // The simulator's complaints end up in the test log.
    m_sim = std::make_unique<SimulatorProcess>(SimulatorProcess::Log::Forwarded);
    if (!m_sim->start(simOptions, linkPath(), int(deadline.remainingTime())))
        return fail(m_sim->errorString());

    QFile commSet(QDir(m_programDir.path()).filePath(QStringLiteral("comm.set")));
    // The line "1,9600\r\n" is 8 bytes, so any shorter write is a failure.
    if (!commSet.open(QIODevice::WriteOnly) || commSet.write("1,9600\r\n") != 8)
        return fail(QStringLiteral("cannot write comm.set: ") + commSet.errorString());
    // Closed before the window exists, so the settings are on disk when start-up reads them.
    commSet.close();

    m_window = std::make_unique<frmMain>(m_programDir.path());
    m_window->show();
    // qMax keeps the wait at least 1 ms even once the deadline has run out.
    if (!QTest::qWaitForWindowExposed(m_window.get(),
                                      int(qMax<qint64>(1, deadline.remainingTime()))))
        return fail(QStringLiteral("window not exposed"));
    if (!m_window->MSComm1().PortOpen())
        return fail(QStringLiteral("the window did not open COM1 on start-up"));
    return true;
}

bool ToolWithSimFixture::setPh(double ph, int timeoutMs) {
    if (!m_sim)
        return fail(QStringLiteral("simulator not running"));
    const QString value = QString::number(ph, 'f', 2);
    return m_sim->control(QStringLiteral("ph ") + value, timeoutMs) || fail(m_sim->errorString());
}

bool ToolWithSimFixture::clickAndWaitForEvent(QPushButton *button, int timeoutMs) {
    if (!m_window || !button)
        return fail(QStringLiteral("no window or no button"));
    // The count is taken before the click, so only an event caused after it ends the wait.
    const std::int32_t before = m_window->state().EventCount;
    QTest::mouseClick(button, Qt::LeftButton);
    const QDeadlineTimer deadline(timeoutMs);
    // qWait runs the event loop, which is what lets the window handle the serial event at all.
    while (m_window->state().EventCount == before && !deadline.hasExpired())
        QTest::qWait(1);
    // Checked again after the loop, because the count may have moved just as the deadline expired.
    if (m_window->state().EventCount == before)
        return fail(QStringLiteral("no serial event within %1 ms after clicking %2")
                        .arg(timeoutMs)
                        .arg(button->objectName()));
    return true;
}

bool ToolWithSimFixture::stopSimulator(int timeoutMs) {
    if (!m_sim)
        return fail(QStringLiteral("simulator not running"));
    return m_sim->stop(timeoutMs) || fail(m_sim->errorString());
}
