#pragma once
// The virtual sensor (qx7305t-sim) as a child process of a test or a benchmark, serving on a
// pseudo-terminal reached through a link. Every wait is bounded; failures come back as false with
// errorString(), so code outside a Qt Test function can use it too. Stopped with SIGTERM when
// destroyed, and on Linux also when the process that started it dies without destroying it.
//
//     SimulatorProcess sim;
//     QVERIFY2(sim.start({"--ph", "6.50"}), qPrintable(sim.errorString()));
//     ... talk to sim.link() ...
//     QCOMPARE(sim.received(1), QStringList{"01 03 00 00 00 05 85 C9"});
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

class SimulatorProcess {
public:
    // What becomes of the simulator's stderr.
    enum class Log {
        // Run with --verbose and kept for log() and received(): every frame the sensor received
        // ("rx ...") and sent ("tx ..."). The pipe is only emptied by those calls and the event
        // loop, so a test that runs neither for long should not choose this.
        Frames,
        // The same frames, written to a file that log() reads: nothing in this process has to
        // read while the sensor runs, as a benchmark needs.
        FramesInFile,
        // Not logged: the simulator's complaints go to this process's own stderr.
        Forwarded,
    };

    // What the sensor's log counts, independently of the master that talked to it.
    struct FrameCounts {
        int requests = 0;     // frames answered or ignored ("rx")
        int replies = 0;      // replies put on the line ("tx")
        QString firstRequest; // hex text of the first request, to compare masters by
    };

    explicit SimulatorProcess(Log log = Log::Frames) : m_logMode(log) {}
    ~SimulatorProcess(); // stop() when still running
    SimulatorProcess(const SimulatorProcess &) = delete;
    SimulatorProcess &operator=(const SimulatorProcess &) = delete;

    // Another qx7305t-sim than the one of this build (empty: this build's), for the next start.
    void setProgram(const QString &path) { m_program = path; }
    // Serves at link (empty: a new one in a temporary directory of this object) with options.
    // With --tcp or --rtu-over-tcp among the options it serves as a gateway, without a link, and
    // device() is the address it printed ("tcp://127.0.0.1:PORT").
    // True once the simulator printed its "ready <device>" line within timeoutMs.
    bool start(const QStringList &options = {}, const QString &link = {}, int timeoutMs = 10000);

    // Sends SIGTERM and waits up to timeoutMs, then kills. True when the simulator exited
    // normally with code 0 and took its link away; log() then holds everything it wrote.
    bool stop(int timeoutMs = 5000);

    // Sends one --stdin-control command ("ph 9.18") and waits for its "ok ph 9.18" line.
    bool control(const QString &command, int timeoutMs = 10000);

    // With frames logged: all of stderr so far.
    QString log();
    // With frames logged: the frames the sensor received, as "01 03 00 00 00 05 85 C9" texts,
    // once it has logged at least atLeast of them (or timeoutMs passed).
    QStringList received(int atLeast, int timeoutMs = 5000);
    // With frames logged: the counts of the log so far.
    FrameCounts frameCounts();

    QString link() const { return m_link; }
    QString device() const { return m_device; } // the pseudo-terminal named on the ready line
    QProcess &process() { return m_process; }   // e.g. to kill it without any clean-up
    QString errorString() const { return m_error; }

private:
    bool fail(const QString &message);
    // The next line the simulator prints on stdout, trimmed; empty on timeout or exit.
    QString nextLine(int timeoutMs);
    // The frames logged so far with this direction ("rx" or "tx").
    QStringList logged(QLatin1String direction);
    QString logFile() const;

    const Log m_logMode;
    QString m_program;
    QTemporaryDir m_dir;
    QProcess m_process;
    QString m_link;
    QString m_device;
    QString m_log;
    QString m_error;
};
