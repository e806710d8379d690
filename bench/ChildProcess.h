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

    // Starts program (looked up on PATH) with stdin and stderr on /dev/null and stdout into
    // stdoutFile, or into a pipe read with readOutput() when stdoutFile is empty.
    bool start(const QString &program, const QStringList &arguments, const QString &stdoutFile,
               QString *error);
    // Everything the child writes to the pipe until it closes it or timeoutMs passes.
    QByteArray readOutput(int timeoutMs);
    void signal(int signo);
    // Reaps the child within timeoutMs (then kills it); usage gets its CPU time and memory.
    bool wait(int timeoutMs, rusage *usage, int *status);

private:
    pid_t m_pid = -1;
    int m_pipe = -1;
};
