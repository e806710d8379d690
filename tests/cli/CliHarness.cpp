/*
 * Runs the command-line program, or another given program, to the end with the given arguments and
 * standard input, and returns its exit code and both outputs; a run that outlasts the timeout is
 * killed and marked unfinished.
 */
#include "tests/cli/CliHarness.h"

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
    // A crash or a kill gives -1 rather than a status code.
    run.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    run.out = QString::fromUtf8(p.readAllStandardOutput());
    run.err = QString::fromUtf8(p.readAllStandardError());
    return run;
}
