/*
 * Starts the simulator on a link and counts it ready only once its first output line begins with
 * "ready "; the destructor sends SIGTERM and kills it if still running after five seconds.
 */
#include "tests/faults/SimulatorProcess.h"

#include "tests/e2e/ToolWithSimFixture.h"

#include <QDeadlineTimer>

SimulatorProcess::~SimulatorProcess() {
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    if (!m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

bool SimulatorProcess::start(const QString &link, const QStringList &options, int timeoutMs) {
    // One deadline covers both the start and the ready line, so start returns within about
    // timeoutMs.
    const QDeadlineTimer deadline(timeoutMs);
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(ToolWithSimFixture::simulatorPath(),
                    QStringList{QStringLiteral("--link"), link} + options);
    if (!m_process.waitForStarted(int(deadline.remainingTime()))) {
        m_error = QStringLiteral("simulator did not start: ") + m_process.errorString();
        return false;
    }
    while (!m_process.canReadLine() && !deadline.hasExpired() &&
           m_process.state() == QProcess::Running)
        m_process.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
    // Empty when the simulator died or timed out, which fails below as ''.
    const QString ready = QString::fromUtf8(m_process.readLine()).trimmed();
    if (!ready.startsWith(QLatin1String("ready "))) {
        m_error = QStringLiteral("simulator not ready: '%1'").arg(ready);
        return false;
    }
    return true;
}
