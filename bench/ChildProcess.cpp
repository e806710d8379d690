/*
 * Spawns a child process with posix_spawnp, its standard streams redirected, and keeps its pid
 * and, when output is piped, the read end of the pipe. start() must succeed before readOutput(),
 * running(), signal() or wait() do anything; wait() reaps the child and hands back its resource
 * usage, and the destructor kills and reaps whatever is still there. A pid of -1 marks no child to
 * act on.
 */
#include "bench/ChildProcess.h"

#include <QDeadlineTimer>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

ChildProcess::~ChildProcess() {
    if (m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
    if (m_pipe >= 0)
        ::close(m_pipe);
}

bool ChildProcess::start(const QString &program, const QStringList &arguments,
                         const QString &stdoutFile, QString *error, const QString &stderrFile) {
    // storage owns the argument bytes that argv points into, so it must live until posix_spawnp
    // has used them; argv ends with the null pointer exec needs.
    std::vector<QByteArray> storage{program.toLocal8Bit()};
    for (const QString &a : arguments)
        storage.push_back(a.toLocal8Bit());
    std::vector<char *> argv;
    for (QByteArray &s : storage)
        argv.push_back(s.data());
    argv.push_back(nullptr);

    int pipeFds[2] = {-1, -1};
    if (stdoutFile.isEmpty() && ::pipe2(pipeFds, O_CLOEXEC) != 0) {
        *error = QStringLiteral("pipe: %1").arg(QString::fromLocal8Bit(strerror(errno)));
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    const QByteArray outPath = stdoutFile.toLocal8Bit();
    if (stdoutFile.isEmpty())
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, outPath.constData(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const QByteArray errPath =
        stderrFile.isEmpty() ? QByteArray("/dev/null") : stderrFile.toLocal8Bit();
    posix_spawn_file_actions_addopen(&actions, 2, errPath.constData(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    const int rc = ::posix_spawnp(&m_pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end is closed so that the read end reports end of file once the child
    // exits.
    if (pipeFds[1] >= 0)
        ::close(pipeFds[1]);
    if (rc != 0) {
        m_pid = -1;
        if (pipeFds[0] >= 0)
            ::close(pipeFds[0]);
        *error = QStringLiteral("%1: %2").arg(program, QString::fromLocal8Bit(strerror(rc)));
        return false;
    }
    m_pipe = pipeFds[0];
    return true;
}

QByteArray ChildProcess::readOutput(int timeoutMs) {
    QByteArray out;
    const QDeadlineTimer deadline(timeoutMs);
    while (m_pipe >= 0 && !deadline.hasExpired()) {
        pollfd pfd{m_pipe, POLLIN, 0};
        // A timeout or interrupted poll goes back to the loop, which ends when the deadline
        // passes.
        if (::poll(&pfd, 1, int(deadline.remainingTime())) <= 0)
            continue;
        char chunk[512];
        const ssize_t n = ::read(m_pipe, chunk, sizeof chunk);
        if (n > 0)
            out.append(chunk, n);
        else if (n == 0 || errno != EINTR)
            break;
    }
    return out;
}

bool ChildProcess::running() const {
    if (m_pid <= 0)
        return false;
    siginfo_t info{};
    // WNOWAIT leaves an ended child unreaped for wait(); si_pid stays 0 while it still runs.
    return ::waitid(P_PID, id_t(m_pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == 0;
}

void ChildProcess::signal(int signo) {
    if (m_pid > 0)
        ::kill(m_pid, signo);
}

bool ChildProcess::wait(int timeoutMs, rusage *usage, int *status) {
    if (m_pid <= 0)
        return false;
    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        // Polled every millisecond with WNOHANG; past the deadline the child is killed and reaped
        // with a blocking wait, and false is returned.
        const pid_t reaped = ::wait4(m_pid, status, WNOHANG, usage);
        if (reaped == m_pid || (reaped < 0 && errno != EINTR)) {
            m_pid = -1;
            return reaped > 0;
        }
        if (deadline.hasExpired()) {
            ::kill(m_pid, SIGKILL);
            ::wait4(m_pid, status, 0, usage);
            m_pid = -1;
            return false;
        }
        ::usleep(1000);
    }
}
