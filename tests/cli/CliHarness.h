#pragma once
// The real qx7305t-cli run as a child process against a real qx7305t-sim on a pseudo-terminal.
// Every wait is bounded and ends as soon as its condition holds; nothing sleeps a fixed time.
#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <functional>

struct CliRun {
    int exitCode = -1;
    bool finished = false;
    QString out;
    QString err;
};

// Runs the program to its end (at most timeoutMs), feeding stdinText and closing stdin.
CliRun runCliProgram(const QStringList &arguments, const QByteArray &stdinText = {},
                     int timeoutMs = 30000, const QString &program = {});

// Runs pred() while pumping events until it holds or timeoutMs passes.
bool waitUntil(const std::function<bool()> &pred, int timeoutMs);

class SimUnderTest {
public:
    SimUnderTest() = default;
    ~SimUnderTest();
    SimUnderTest(const SimUnderTest &) = delete;
    SimUnderTest &operator=(const SimUnderTest &) = delete;

    // Serves at link (a new one in a temporary directory when empty) with --verbose, so log()
    // shows every frame it received ("rx ...") and sent ("tx ...").
    bool start(const QStringList &options = {}, const QString &link = {});
    void stop(); // ends the simulator; log() then holds everything it wrote
    QString link() const { return m_link; }
    QString log(); // all of stderr so far
    // Frames the sensor received, as "01 03 00 00 00 05 85 C9" texts, once it has logged at
    // least atLeast of them (or 5 s passed).
    QStringList received(int atLeast);
    // Sends one --stdin-control command and waits for its "ok" answer.
    bool control(const QString &command);
    QString errorString() const { return m_error; }

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    QString m_link;
    QString m_log;
    QString m_out;
    QString m_error;
};
