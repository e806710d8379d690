/*
 * Runs the virtual sensor as a child process. start launches it with its standard error going to
 * sim.log in a temporary folder, then waits for its "ready <device>" line. frameCounts later reads
 * that log, and stop ends the process, first with terminate and then, if needed, with kill. The
 * destructor stops the process before the members, the log folder among them, are destroyed.
 */
#include "bench/SimProcess.h"

#include <QDeadlineTimer>
#include <QFile>

SimProcess::~SimProcess() {
    stop();
}

bool SimProcess::start(const QString &program, const QStringList &options, bool logFrames,
                       QString *error) {
    QStringList arguments = options;
    if (logFrames)
        arguments << QStringLiteral("--verbose");
    // The log goes to a file, not a pipe: nothing in this process has to read it while measuring.
    m_process.setStandardErrorFile(m_logDir.filePath(QStringLiteral("sim.log")));
    m_process.setProgram(program);
    m_process.setArguments(arguments);
    m_process.start(QIODevice::ReadOnly);
    if (!m_process.waitForStarted(5000)) {
        *error = QStringLiteral("%1: %2").arg(program, m_process.errorString());
        return false;
    }
    const QDeadlineTimer deadline(5000);
    QByteArray out;
    // The 5 s deadline covers all the reads together. A process that exits before printing a
    // newline ends the wait early.
    while (!out.contains('\n') && !deadline.hasExpired()) {
        if (m_process.waitForReadyRead(int(deadline.remainingTime())))
            out += m_process.readAllStandardOutput();
        else if (m_process.state() != QProcess::Running)
            break;
    }
    const QByteArray line = out.left(out.indexOf('\n')).trimmed();
    if (!line.startsWith("ready ")) {
        *error = QStringLiteral("the virtual sensor did not start: \"%1\"")
                     .arg(QString::fromLocal8Bit(line));
        stop();
        return false;
    }
    // "ready /dev/pts/7" gives "/dev/pts/7".
    m_device = QString::fromLocal8Bit(line.mid(6));
    return true;
}

SimProcess::FrameCounts SimProcess::frameCounts() const {
    FrameCounts counts;
    QFile log(m_logDir.filePath(QStringLiteral("sim.log")));
    if (!log.open(QIODevice::ReadOnly))
        return counts;
    while (!log.atEnd()) {
        const QByteArray line = log.readLine().trimmed();
        if (line.startsWith("rx ")) {
            // Because of the post-increment, only the first "rx" line is kept as text.
            if (counts.requests++ == 0)
                counts.firstRequest = QString::fromLatin1(line.mid(3));
        } else if (line.startsWith("tx ")) {
            ++counts.replies;
        }
    }
    return counts;
}

void SimProcess::stop() {
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    // terminate asks the process to end; one still running after 3 s is killed.
    if (!m_process.waitForFinished(3000)) {
        m_process.kill();
        m_process.waitForFinished(1000);
    }
}
