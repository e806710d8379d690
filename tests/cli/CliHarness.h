#pragma once
// The real qx7305t-cli run as a child process, against the virtual sensor (SimulatorProcess) on a
// pseudo-terminal. Every wait is bounded and ends as soon as its condition holds; nothing sleeps a
// fixed time.
#include "tests/support/SimulatorProcess.h"
#include "tests/support/WaitUntil.h"

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

struct CliRun {
    int exitCode = -1;
    bool finished = false;
    QString out;
    QString err;
};

// Runs the program to its end (at most timeoutMs), feeding stdinText and closing stdin.
CliRun runCliProgram(const QStringList &arguments, const QByteArray &stdinText = {},
                     int timeoutMs = 30000, const QString &program = {});
