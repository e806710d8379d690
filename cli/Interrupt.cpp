/*
 * Turns SIGINT, SIGTERM and, on request, SIGHUP into a stored signal number that the program polls
 * through interrupted(); the exit code and the log name are derived from it.
 */
#include "cli/Interrupt.h"

#include <csignal>
#ifdef Q_OS_WIN
#include "cli/ConsoleWindows.h"
#endif

namespace cli {

namespace {
// Zero until a signal arrives; a later signal overwrites the number of the first.
volatile std::sig_atomic_t g_signal = 0;
extern "C" void onInterrupt(int signal) {
    g_signal = signal;
}
} // namespace

void installInterruptHandler() {
    std::signal(SIGINT, onInterrupt);
    std::signal(SIGTERM, onInterrupt);
#ifdef Q_OS_WIN
    installConsoleStopHandler(onInterrupt);
#endif
}

void stopOnHangUp() {
#ifdef SIGHUP
    std::signal(SIGHUP, onInterrupt);
#endif
}

bool interrupted() {
    return g_signal != 0;
}

int interruptExitCode() {
    return 128 + int(g_signal);
}

QString interruptName() {
    switch (int(g_signal)) {
    case SIGINT:
        return QStringLiteral("SIGINT");
    case SIGTERM:
        return QStringLiteral("SIGTERM");
#ifdef SIGHUP
    case SIGHUP:
        return QStringLiteral("SIGHUP");
#endif
    default:
        return QStringLiteral("signal %1").arg(int(g_signal));
    }
}

void ignoreBrokenPipes() {
#ifdef SIGPIPE
    std::signal(SIGPIPE, SIG_IGN);
#endif
}

} // namespace cli
