#include "tests/cli/CliHarness.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QRegularExpression>
#include <QThread>

CliRun runCliProgram(const QStringList &arguments, const QByteArray &stdinText, int timeoutMs,
                     const QString &program) {
    QProcess p;
    p.start(program.isEmpty() ? QStringLiteral(QX_CLI_PATH) : program, arguments);
    CliRun run;
    if (!p.waitForStarted(10000)) {
        run.err = p.errorString();
        return run;
    }
    if (!stdinText.isEmpty())
        p.write(stdinText);
    p.closeWriteChannel();
    run.finished = p.waitForFinished(timeoutMs);
    if (!run.finished) {
        p.kill();
        p.waitForFinished(5000);
    }
    run.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    run.out = QString::fromUtf8(p.readAllStandardOutput());
    run.err = QString::fromUtf8(p.readAllStandardError());
    return run;
}

bool waitUntil(const std::function<bool()> &pred, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    // Output of child processes reaches QProcess only through the event loop.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    while (!pred()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

SimUnderTest::~SimUnderTest() {
    stop();
}

bool SimUnderTest::start(const QStringList &options, const QString &link) {
    m_link = link.isEmpty() ? m_dir.filePath(QStringLiteral("sensor")) : link;
    m_log.clear();
    m_out.clear();
    m_process.setProgram(QStringLiteral(QX_SIM_PATH));
    m_process.setArguments(QStringList{QStringLiteral("--link"), m_link, QStringLiteral("--verbose")} +
                           options);
    m_process.start();
    if (!m_process.waitForStarted(10000)) {
        m_error = m_process.errorString();
        return false;
    }
    const bool ready = waitUntil(
        [&] {
            m_out += QString::fromUtf8(m_process.readAllStandardOutput());
            return m_out.contains(QLatin1String("ready")) ||
                   m_process.state() == QProcess::NotRunning;
        },
        10000);
    if (!ready || !m_out.contains(QLatin1String("ready"))) {
        m_error = QStringLiteral("simulator not ready: ") + log();
        return false;
    }
    return true;
}

void SimUnderTest::stop() {
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    if (!m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    log();
}

QString SimUnderTest::log() {
    m_log += QString::fromUtf8(m_process.readAllStandardError());
    return m_log;
}

QStringList SimUnderTest::received(int atLeast) {
    static const QRegularExpression rx(QStringLiteral("^rx ([0-9A-F ]+)$"),
                                       QRegularExpression::MultilineOption);
    QStringList frames;
    waitUntil(
        [&] {
            frames.clear();
            auto it = rx.globalMatch(log());
            while (it.hasNext())
                frames << it.next().captured(1).trimmed();
            return frames.size() >= atLeast;
        },
        5000);
    return frames;
}

bool SimUnderTest::control(const QString &command) {
    m_process.write((command + QLatin1Char('\n')).toUtf8());
    const QString ack = QStringLiteral("ok ") + command;
    return waitUntil(
        [&] {
            m_out += QString::fromUtf8(m_process.readAllStandardOutput());
            return m_out.contains(ack);
        },
        10000);
}
