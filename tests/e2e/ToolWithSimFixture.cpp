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
    if (m_sim && m_sim->state() != QProcess::NotRunning && !stopSimulator())
        qWarning("ToolWithSimFixture: %s", qPrintable(m_error));
}

QString ToolWithSimFixture::simulatorPath() {
    return QStringLiteral(QX_SIM_PATH);
}

QString ToolWithSimFixture::linkPath() const {
    return QDir(m_programDir.path()).filePath(QStringLiteral("ports/COM1"));
}

bool ToolWithSimFixture::fail(const QString &message) {
    m_error = message;
    return false;
}

QString ToolWithSimFixture::nextSimLine(int timeoutMs) {
    const QDeadlineTimer deadline(timeoutMs);
    while (!m_sim->canReadLine() && !deadline.hasExpired() && m_sim->state() == QProcess::Running)
        m_sim->waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
    return m_sim->canReadLine() ? QString::fromUtf8(m_sim->readLine()).trimmed() : QString();
}

bool ToolWithSimFixture::start(const QStringList &simOptions, int timeoutMs) {
    if (m_sim)
        return fail(QStringLiteral("start() called twice"));
    if (!m_programDir.isValid() || !QDir(m_programDir.path()).mkpath(QStringLiteral("ports")))
        return fail(QStringLiteral("no program directory"));

    const QDeadlineTimer deadline(timeoutMs);
    m_sim = std::make_unique<QProcess>();
    // The simulator's complaints end up in the test log.
    m_sim->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_sim->start(simulatorPath(), QStringList{QStringLiteral("--link"), linkPath()} + simOptions);
    if (!m_sim->waitForStarted(int(deadline.remainingTime())))
        return fail(QStringLiteral("simulator did not start: ") + m_sim->errorString());
    const QString ready = nextSimLine(int(deadline.remainingTime()));
    if (!ready.startsWith(QLatin1String("ready ")))
        return fail(QStringLiteral("simulator not ready (exit code %1): '%2'")
                        .arg(m_sim->exitCode())
                        .arg(ready));
    m_device = ready.mid(6);

    QFile commSet(QDir(m_programDir.path()).filePath(QStringLiteral("comm.set")));
    if (!commSet.open(QIODevice::WriteOnly) || commSet.write("1,9600\r\n") != 8)
        return fail(QStringLiteral("cannot write comm.set: ") + commSet.errorString());
    commSet.close();

    m_window = std::make_unique<frmMain>(m_programDir.path());
    m_window->show();
    if (!QTest::qWaitForWindowExposed(m_window.get(),
                                      int(qMax<qint64>(1, deadline.remainingTime()))))
        return fail(QStringLiteral("window not exposed"));
    if (!m_window->MSComm1().PortOpen())
        return fail(QStringLiteral("the window did not open COM1 on start-up"));
    return true;
}

bool ToolWithSimFixture::setPh(double ph, int timeoutMs) {
    if (!m_sim || m_sim->state() != QProcess::Running)
        return fail(QStringLiteral("simulator not running"));
    const QByteArray value = QByteArray::number(ph, 'f', 2);
    m_sim->write("ph " + value + '\n');
    const QString answer = nextSimLine(timeoutMs);
    if (answer != QLatin1String("ok ph ") + QLatin1String(value))
        return fail(QStringLiteral("simulator answered '%1' to ph %2 (--stdin-control given?)")
                        .arg(answer, QLatin1String(value)));
    return true;
}

bool ToolWithSimFixture::clickAndWaitForEvent(QPushButton *button, int timeoutMs) {
    if (!m_window || !button)
        return fail(QStringLiteral("no window or no button"));
    const std::int32_t before = m_window->state().EventCount;
    QTest::mouseClick(button, Qt::LeftButton);
    const QDeadlineTimer deadline(timeoutMs);
    while (m_window->state().EventCount == before && !deadline.hasExpired())
        QTest::qWait(1);
    if (m_window->state().EventCount == before)
        return fail(QStringLiteral("no serial event within %1 ms after clicking %2")
                        .arg(timeoutMs)
                        .arg(button->objectName()));
    return true;
}

bool ToolWithSimFixture::stopSimulator(int timeoutMs) {
    if (!m_sim || m_sim->state() == QProcess::NotRunning)
        return fail(QStringLiteral("simulator not running"));
    m_sim->terminate(); // SIGTERM
    if (!m_sim->waitForFinished(timeoutMs)) {
        m_sim->kill();
        m_sim->waitForFinished(timeoutMs);
        return fail(QStringLiteral("simulator ignored SIGTERM and was killed"));
    }
    if (m_sim->exitStatus() != QProcess::NormalExit || m_sim->exitCode() != 0)
        return fail(QStringLiteral("simulator exit code %1").arg(m_sim->exitCode()));
    if (QFileInfo(linkPath()).isSymLink())
        return fail(QStringLiteral("simulator left its link behind"));
    return true;
}
