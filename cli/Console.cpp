/*
 * Writes the program's data lines to stdout and its messages and progress to stderr, and reads
 * answers from stdin. Each stdout line is flushed as it is written unless a BatchedOutput is
 * alive, and the first failed write or flush is kept as text for stdoutFault(). A progress line
 * sits on stderr without a line end, so every printOut and printErr erases it first. readLine
 * keeps its partial input between calls, and wrapped folds help text to 80 columns.
 */
#include "cli/Console.h"

#include "cli/Interrupt.h"
#include "line/StopSlice.h"
#include <QStringList>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#ifdef Q_OS_WIN
#include <io.h>
#define isatty _isatty
#define fileno _fileno
#else
#include <cerrno>
#include <poll.h>
#include <unistd.h>
#endif

namespace cli {

namespace {
// True while a status line without a line end is on stderr, so the next line written must first
// clear it.
bool g_progressShown = false;
// Holds only the first failure's reason: noteStdoutFault never overwrites it.
QString g_stdoutFault;
// The number of BatchedOutput objects alive; stdout is flushed line by line only while it is zero.
int g_batches = 0;

// Callers set errno to 0 before the write, so a stale errno from an earlier call is never given as
// the reason. A failure that leaves errno at 0 gets the generic text.
void noteStdoutFault(bool failed) {
    if (failed && g_stdoutFault.isEmpty())
        g_stdoutFault = errno != 0 ? QString::fromLocal8Bit(std::strerror(errno))
                                   : QStringLiteral("the write failed");
}
} // namespace

BatchedOutput::BatchedOutput() {
    ++g_batches;
}

BatchedOutput::~BatchedOutput() {
    // Only the last BatchedOutput to end flushes, so nested ones make a single block.
    if (--g_batches == 0) {
        errno = 0;
        noteStdoutFault(std::fflush(stdout) != 0);
    }
}

void printOut(const QString &line) {
    endProgress();
    errno = 0;
    const bool written = std::fputs((line + QLatin1Char('\n')).toUtf8().constData(), stdout) >= 0;
    // A full disk shows at the flush; a row is never taken for written until it is out.
    noteStdoutFault(!written || (g_batches == 0 && std::fflush(stdout) != 0));
}

QString stdoutFault() {
    return g_stdoutFault;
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
    // Carriage return and erase-to-end-of-line put each status over the one before it.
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

#ifndef Q_OS_WIN
LineRead readLine(QString *line) {
    // Read by hand from descriptor 0 rather than through std::cin: a blocked read is not woken
    // by a signal the handler only records, so each wait is a poll of one stop slice.
    static std::string pending;
    // Static, so bytes after a returned line wait in pending for the next call, and an end of
    // input, once seen, stays.
    static bool ended = false;
    for (;;) {
        if (interrupted())
            return LineRead::Interrupted;
        const std::size_t end = pending.find('\n');
        // After end of input, a last line without '\n' is still returned once; with end at npos
        // the erase takes all of pending.
        if (end != std::string::npos || (ended && !pending.empty())) {
            std::string text = pending.substr(0, end);
            pending.erase(0, end == std::string::npos ? std::string::npos : end + 1);
            if (!text.empty() && text.back() == '\r')
                text.pop_back();
            *line = QString::fromStdString(text);
            return LineRead::Line;
        }
        if (ended)
            return LineRead::Ended;
        pollfd input{STDIN_FILENO, POLLIN, 0};
        const int ready = ::poll(&input, 1, line::kStopSliceMs);
        // A poll error other than EINTR counts as end of input. A timeout or EINTR loops back to
        // look at interrupted() again.
        if (ready < 0 && errno != EINTR) {
            ended = true;
            continue;
        }
        if (ready <= 0)
            continue;
        char buffer[4096];
        const ssize_t length = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (length > 0)
            pending.append(buffer, std::size_t(length));
        else if (length == 0 || (errno != EINTR && errno != EAGAIN))
            ended = true;
    }
}
#else
// std::getline blocks here, so a signal is only seen before the read or after it returns.
LineRead readLine(QString *line) {
    std::string text;
    if (interrupted())
        return LineRead::Interrupted;
    if (!std::getline(std::cin, text))
        return interrupted() ? LineRead::Interrupted : LineRead::Ended;
    if (!text.empty() && text.back() == '\r')
        text.pop_back();
    *line = QString::fromStdString(text);
    return interrupted() ? LineRead::Interrupted : LineRead::Line;
}
#endif

// Example with indent 22: a word starts a new line when 22 + line + 1 + word exceeds 80, so lines
// hold at most 58 characters. A longer word still goes on a line of its own, unbroken.
QString wrapped(const QString &text, int indent) {
    constexpr int kWidth = 80;
    const QString margin = QLatin1Char('\n') + QString(indent, QLatin1Char(' '));
    QStringList lines;
    for (const QString &paragraph : text.split(QLatin1Char('\n'))) {
        QString line;
        // SkipEmptyParts makes runs of spaces count as one.
        for (const QString &word : paragraph.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            if (!line.isEmpty() && indent + line.size() + 1 + word.size() > kWidth) {
                lines << line;
                line.clear();
            }
            line += (line.isEmpty() ? QString() : QStringLiteral(" ")) + word;
        }
        lines << line;
    }
    return lines.join(margin);
}

} // namespace cli
