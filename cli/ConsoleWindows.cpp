#include "cli/ConsoleWindows.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <io.h>
#include <windows.h>

namespace cli {

namespace {
void (*g_onStop)(int) = nullptr;
UINT g_outputCodePage = 0;

BOOL WINAPI onConsoleEvent(DWORD event) {
    if ((event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) && g_onStop) {
        // Without this handler the C run-time would end the process on Ctrl+Break at once,
        // in the middle of a write.
        g_onStop(SIGINT);
        return TRUE;
    }
    return FALSE;
}

void restoreCodePage() {
    if (g_outputCodePage != 0)
        SetConsoleOutputCP(g_outputCodePage);
}
} // namespace

void installConsoleStopHandler(void (*onStop)(int signal)) {
    g_onStop = onStop;
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

void setUpConsoleText() {
    // The console's code page belongs to the console, which outlives this program.
    g_outputCodePage = GetConsoleOutputCP();
    if (g_outputCodePage != 0 && g_outputCodePage != CP_UTF8 && SetConsoleOutputCP(CP_UTF8))
        std::atexit(restoreCodePage);
    else
        g_outputCodePage = 0;
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    if (err != INVALID_HANDLE_VALUE && GetConsoleMode(err, &mode))
        SetConsoleMode(err, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
}

} // namespace cli
