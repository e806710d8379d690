#pragma once
// Child processes whose CPU time is wanted: QProcess cannot report it, wait4() can.
#include <QString>
#include <QStringList>
#include <sys/resource.h>
#include <sys/types.h>

class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess(); // a child still running is killed and reaped
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;

    // Starts program (looked up on PATH) with stdin on /dev/null, stdout into stdoutFile, or
    // into a pipe read with readOutput() when stdoutFile is empty, and stderr into stderrFile
    // (empty: /dev/null).
    bool start(const QString &program, const QStringList &arguments, const QString &stdoutFile,
               QString *error, const QString &stderrFile = {});
    pid_t pid() const { return m_pid; } // -1 when not running
    // False once the child has ended (it is left to wait() to reap).
    bool running() const;
    // Everything the child writes to the pipe until it closes it or timeoutMs passes.
    QByteArray readOutput(int timeoutMs);
    void signal(int signo);
    // Reaps the child within timeoutMs (then kills it); usage gets its CPU time and memory.
    bool wait(int timeoutMs, rusage *usage, int *status);

private:
    pid_t m_pid = -1;
    int m_pipe = -1;
};
