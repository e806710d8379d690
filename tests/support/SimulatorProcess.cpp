/*
 * Runs the simulator as a QProcess and talks to it over stdout and stdin. start() builds the
 * arguments from the log mode and link, then waits for the "ready <device>" line; control() writes
 * one command and waits for its echo; stop() ends the process and checks how it ended. log()
 * gathers stderr from the pipe or the log file, and logged(), received() and frameCounts() parse
 * its "rx" and "tx" lines. Every failure goes through fail(), which stores the message and returns
 * false.
 */
#include "tests/support/SimulatorProcess.h"

#include "tests/support/WaitUntil.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#ifdef Q_OS_LINUX
#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>
#endif

// A destructor cannot return a failure, so stop()'s error only becomes a warning here.
SimulatorProcess::~SimulatorProcess() {
    if (m_process.state() != QProcess::NotRunning && !stop())
        qWarning("SimulatorProcess: %s", qPrintable(m_error));
}

bool SimulatorProcess::fail(const QString &message) {
    m_error = message;
    return false;
}

// Loops because one read may bring only part of a line. qMax keeps each wait at 1 ms or more,
// since a remaining time of -1 would make waitForReadyRead wait without end. Exit or timeout
// yields an empty string.
QString SimulatorProcess::nextLine(int timeoutMs) {
    const QDeadlineTimer deadline(timeoutMs);
    while (!m_process.canReadLine() && !deadline.hasExpired() &&
           m_process.state() == QProcess::Running)
        m_process.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
    return m_process.canReadLine() ? QString::fromUtf8(m_process.readLine()).trimmed() : QString();
}

bool SimulatorProcess::start(const QStringList &options, const QString &link, int timeoutMs) {
    if (m_process.state() != QProcess::NotRunning)
        return fail(QStringLiteral("simulator already running"));
    // One deadline covers both the process start and the ready line, so timeoutMs bounds them
    // together.
    const QDeadlineTimer deadline(timeoutMs);
    // Served as a gateway on a TCP port there is no device and no link: device() is the address.
    const bool gateway = options.contains(QLatin1String("--tcp")) ||
                         options.contains(QLatin1String("--rtu-over-tcp"));
    // A gateway gets an empty link, so stop()'s symlink check on it finds nothing; otherwise the
    // default link lies in this object's temporary directory.
    m_link = gateway ? QString() : link.isEmpty() ? m_dir.filePath(QStringLiteral("sensor")) : link;
    // The device and log are cleared so a restart reports nothing from the earlier run.
    m_device.clear();
    m_log.clear();
    QStringList arguments;
    if (!gateway)
        arguments << QStringLiteral("--link") << m_link;
    // Without --verbose the simulator logs no frames, so in this mode log() and the frame counts
    // stay empty.
    if (m_logMode == Log::Forwarded)
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    else
        arguments << QStringLiteral("--verbose");
    // The whole of stderr goes to the file, and this process never has to drain a pipe.
    if (m_logMode == Log::FramesInFile)
        m_process.setStandardErrorFile(logFile());
#ifdef Q_OS_LINUX
    // A test that dies without its destructors (a crash, a sanitizer's abort, CTest's timeout)
    // takes its sensor with it: SIGTERM, so the sensor still removes its link. Should the test be
    // gone before the request holds, the sensor does not start.
    const pid_t test = ::getpid();
    // The modifier runs in the child between fork and exec. If the parent has already died before
    // prctl, getppid no longer matches and the child exits with 127 instead of running orphaned.
    m_process.setChildProcessModifier([test] {
        if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || ::getppid() != test)
            ::_exit(127);
    });
#endif
    // QX_SIM_PATH names this build's simulator; setProgram() overrides it.
    m_process.start(m_program.isEmpty() ? QStringLiteral(QX_SIM_PATH) : m_program,
                    arguments + options);
    if (!m_process.waitForStarted(int(qMax<qint64>(1, deadline.remainingTime()))))
        return fail(QStringLiteral("simulator did not start: ") + m_process.errorString());
    const QString ready = nextLine(int(deadline.remainingTime()));
    if (!ready.startsWith(QLatin1String("ready ")))
        return fail(QStringLiteral("simulator not ready (exit code %1): '%2'\n%3")
                        .arg(m_process.exitCode())
                        .arg(ready, log()));
    // Skips the six characters of "ready " to keep only the device name.
    m_device = ready.mid(6);
    return true;
}

bool SimulatorProcess::stop(int timeoutMs) {
    if (m_process.state() == QProcess::NotRunning)
        return fail(QStringLiteral("simulator not running"));
    m_process.terminate(); // SIGTERM
    const bool ended = m_process.waitForFinished(timeoutMs);
    if (!ended) {
        // After a kill it waits again, so the process is reaped before its exit state is read.
        m_process.kill();
        m_process.waitForFinished(timeoutMs);
    }
    // Read before the checks, so log() holds all of stderr even when stop() fails.
    log();
    if (!ended)
        return fail(QStringLiteral("simulator ignored SIGTERM and was killed"));
    if (m_process.exitStatus() != QProcess::NormalExit || m_process.exitCode() != 0)
        return fail(QStringLiteral("simulator exit code %1").arg(m_process.exitCode()));
    // On SIGTERM the sensor is expected to remove its link, so a symlink still present counts as a
    // failure.
    if (QFileInfo(m_link).isSymLink())
        return fail(QStringLiteral("simulator left its link behind"));
    return true;
}

bool SimulatorProcess::control(const QString &command, int timeoutMs) {
    if (m_process.state() != QProcess::Running)
        return fail(QStringLiteral("simulator not running"));
    m_process.write((command + QLatin1Char('\n')).toUtf8());
    const QString answer = nextLine(timeoutMs);
    // The answer must be exactly "ok " plus the command. For example, "ph 9.18" needs "ok ph
    // 9.18".
    if (answer != QLatin1String("ok ") + command)
        return fail(QStringLiteral("simulator answered '%1' to '%2' (--stdin-control given?)")
                        .arg(answer, command));
    return true;
}

QString SimulatorProcess::logFile() const {
    return m_dir.filePath(QStringLiteral("sensor.log"));
}

QString SimulatorProcess::log() {
    // The pipe empties on each read, so Frames appends to m_log; the file keeps everything, so
    // FramesInFile rereads all of it.
    if (m_logMode == Log::Frames) {
        m_log += QString::fromUtf8(m_process.readAllStandardError());
    } else if (m_logMode == Log::FramesInFile) {
        QFile file(logFile());
        if (file.open(QIODevice::ReadOnly))
            m_log = QString::fromUtf8(file.readAll());
    }
    return m_log;
}

QStringList SimulatorProcess::logged(QLatin1String direction) {
    // A reply the line did not take in full is logged with a note in brackets after it.
    const QRegularExpression frame(QStringLiteral("^%1 ([0-9A-F ]+)( \\(.*\\))?$").arg(direction),
                                   QRegularExpression::MultilineOption);
    // For example, the line "rx 01 03 00 00 00 02 C4 0B" gives "01 03 00 00 00 02 C4 0B", and a
    // bracketed note after the bytes is dropped.
    QStringList frames;
    auto it = frame.globalMatch(log());
    while (it.hasNext())
        frames << it.next().captured(1).trimmed();
    return frames;
}

QStringList SimulatorProcess::received(int atLeast, int timeoutMs) {
    QStringList frames;
    // waitUntil pumps events so stderr can reach the pipe, and it evaluates the check at least
    // once. That is why received(n, 0) still reads the log once. On timeout the last, shorter list
    // is returned.
    waitUntil(
        [&] {
            frames = logged(QLatin1String("rx"));
            return frames.size() >= atLeast;
        },
        timeoutMs);
    return frames;
}

SimulatorProcess::FrameCounts SimulatorProcess::frameCounts() {
    const QStringList requests = logged(QLatin1String("rx"));
    FrameCounts counts;
    counts.requests = int(requests.size());
    counts.replies = int(logged(QLatin1String("tx")).size());
    // value(0) gives an empty string when no request was logged.
    counts.firstRequest = requests.value(0);
    return counts;
}
