#include "cli/Interrupt.h"

#include <csignal>

namespace cli {

namespace {
volatile std::sig_atomic_t g_signal = 0;
extern "C" void onInterrupt(int signal) {
    g_signal = signal;
}
} // namespace

void installInterruptHandler() {
    std::signal(SIGINT, onInterrupt);
    std::signal(SIGTERM, onInterrupt);
}

bool interrupted() {
    return g_signal != 0;
}

int interruptExitCode() {
    return 128 + int(g_signal);
}

} // namespace cli
