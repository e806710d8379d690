#include "cli/Console.h"

#include <cstdio>
#include <iostream>
#include <string>
#ifdef Q_OS_WIN
#include <io.h>
#define isatty _isatty
#define fileno _fileno
#else
#include <unistd.h>
#endif

namespace cli {

namespace {
bool g_progressShown = false;
}

void printOut(const QString &line) {
    endProgress();
    std::fputs((line + QLatin1Char('\n')).toUtf8().constData(), stdout);
    std::fflush(stdout);
}

void printErr(const QString &line) {
    endProgress();
    std::fputs((line + QLatin1Char('\n')).toUtf8().constData(), stderr);
    std::fflush(stderr);
}

bool stderrIsTerminal() {
    return isatty(fileno(stderr)) != 0;
}

void progressErr(const QString &text) {
    if (!stderrIsTerminal())
        return;
    std::fputs(("\r\033[K" + text).toUtf8().constData(), stderr);
    std::fflush(stderr);
    g_progressShown = true;
}

void endProgress() {
    if (!g_progressShown)
        return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    g_progressShown = false;
}

bool readLine(QString *line) {
    std::string text;
    if (!std::getline(std::cin, text))
        return false;
    if (!text.empty() && text.back() == '\r')
        text.pop_back();
    *line = QString::fromStdString(text);
    return true;
}

} // namespace cli
