// qx7305t-cli calibrate driven through a pipe, as a script would, while the virtual sensor's
// electrode is moved between buffers with its stdin control.
#include "tests/cli/CliHarness.h"

#include <QElapsedTimer>
#include <QtTest>
#include <csignal>

class tst_CliCalibrate : public QObject {
    Q_OBJECT
private slots:
    void guidedCalibrationWritesTheWindowsCoefficient();
    void unsettledOrUnconfirmedWritesNothing();
    void refusedBuffersSendNothing();
    void writeWithoutAReplyIsReadBack_data();
    void writeWithoutAReplyIsReadBack();
    void signalStopsWithoutWriting_data();
    void signalStopsWithoutWriting();
    void closedStdinEndsAtTheFirstPrompt();
};

namespace {

// The program with its stdin a pipe, answering prompts as they come.
class Dialogue {
public:
    explicit Dialogue(const QStringList &args) {
        m_p.start(QStringLiteral(QX_CLI_PATH), args);
    }
    ~Dialogue() {
        if (m_p.state() != QProcess::NotRunning) {
            m_p.kill();
            m_p.waitForFinished(5000);
        }
    }
    // Waits until stderr has shown text (counting from the previous expect), then answers.
    bool expect(const QString &text, const QByteArray &answer = {}) {
        const bool seen = waitUntil(
            [&] {
                m_err += QString::fromUtf8(m_p.readAllStandardError());
                return m_err.indexOf(text, m_seenUpTo) >= 0;
            },
            30000);
        if (!seen)
            return false;
        m_seenUpTo = m_err.indexOf(text, m_seenUpTo) + text.size();
        if (!answer.isEmpty())
            m_p.write(answer);
        return true;
    }
    void write(const QByteArray &text) { m_p.write(text); }
    void signal(int number) { ::kill(pid_t(m_p.processId()), number); }
    // Waits for the exit with stdin left open, as a terminal would leave it; -1 when still
    // running after timeoutMs or ended by a signal.
    int waitForExit(int timeoutMs) {
        if (!m_p.waitForFinished(timeoutMs) || m_p.exitStatus() != QProcess::NormalExit)
            return -1;
        m_err += QString::fromUtf8(m_p.readAllStandardError());
        return m_p.exitCode();
    }
    int finish() {
        m_p.closeWriteChannel();
        if (!m_p.waitForFinished(30000))
            return -1;
        m_err += QString::fromUtf8(m_p.readAllStandardError());
        return m_p.exitCode();
    }
    QString out() { return QString::fromUtf8(m_p.readAllStandardOutput()); }
    QString err() const { return m_err; }

private:
    QProcess m_p;
    QString m_err;
    int m_seenUpTo = 0;
};

} // namespace

void tst_CliCalibrate::guidedCalibrationWritesTheWindowsCoefficient() {
    // The electrode (gain 1.06) starts in a pH 7 solution: raw 742.
    SimulatorProcess sim;
    QVERIFY2(sim.start({"--stdin-control"}), qPrintable(sim.errorString()));
    Dialogue cli({"--port", sim.link(), "calibrate", "--alkaline", "9.18", "--acid", "4.01",
                  "--settle-seconds", "2"});
    QVERIFY(cli.expect("alkaline buffer (pH 9.18) and press Enter", "\n"));
    // Moved only after Enter: the reading jumps from 742 to 973 and must settle again.
    QVERIFY(sim.control("ph 9.18"));
    QVERIFY2(cli.expect("alkaline buffer: raw 973, steady"), qPrintable(cli.err()));
    QVERIFY(sim.control("ph 4.01"));
    QVERIFY(cli.expect("acid buffer (pH 4.01) and press Enter", "\n"));
    QVERIFY2(cli.expect("acid buffer: raw 425, steady"), qPrintable(cli.err()));
    QVERIFY(cli.expect("Write the new coefficient? [y/N]", "y\n"));
    QCOMPARE(cli.finish(), 0);
    // (973 - 425) / (918 - 401) = 1.059961, written as 106 hundredths; the sensor then reports
    // round(425 / 1.06) = 401 in the acid buffer.
    QCOMPARE(cli.out(), QStringLiteral("old coefficient: 1.000\n"
                                       "new coefficient: 1.060 (computed 1.059961)\n"
                                       "written and read back: 1.060\n"
                                       "pH now reported in the acid buffer: 4.01 (buffer 4.01)\n"));
    sim.stop();
    QVERIFY(sim.received(0).contains(QStringLiteral("01 06 0A 04 00 6A 4B FC")));
}

void tst_CliCalibrate::unsettledOrUnconfirmedWritesNothing() {
    SimulatorProcess sim;
    QVERIFY2(sim.start({"--stdin-control"}), qPrintable(sim.errorString()));
    auto writes = [&] { return sim.received(0).filter(QStringLiteral("01 06 ")).size(); };

    // Answered "n": the coefficient is shown, not written.
    {
        Dialogue cli({"--port", sim.link(), "calibrate", "--alkaline", "9.18", "--acid", "4.01",
                      "--settle-seconds", "1"});
        QVERIFY(sim.control("ph 9.18"));
        QVERIFY(cli.expect("press Enter", "\n"));
        QVERIFY(cli.expect("steady"));
        QVERIFY(sim.control("ph 4.01"));
        QVERIFY(cli.expect("press Enter", "\n"));
        QVERIFY(cli.expect("[y/N]", "n\n"));
        QCOMPARE(cli.finish(), 2);
        QVERIFY(cli.err().contains(QLatin1String("nothing written")));
    }
    // Input ends before the second buffer: nothing written.
    {
        Dialogue cli({"--port", sim.link(), "calibrate", "--alkaline", "9.18", "--acid", "4.01",
                      "--settle-seconds", "1"});
        QVERIFY(cli.expect("press Enter", "\n"));
        QVERIFY(cli.expect("steady"));
        QCOMPARE(cli.finish(), 2);
    }
    // Same readings in both buffers: the coefficient would be 0, outside 0.2 to 5.0.
    {
        Dialogue cli({"--port", sim.link(), "calibrate", "--alkaline", "9.18", "--acid", "4.01",
                      "--settle-seconds", "1", "--yes"});
        QVERIFY(cli.expect("press Enter", "\n"));
        QVERIFY(cli.expect("press Enter", "\n"));
        QCOMPARE(cli.finish(), 1);
        QVERIFY2(cli.err().contains(QLatin1String("outside 0.2 to 5.0")), qPrintable(cli.err()));
    }
    // A reading that must stay within ±0 counts for longer than the settle timeout allows.
    {
        Dialogue cli({"--port", sim.link(), "calibrate", "--alkaline", "9.18", "--acid", "4.01",
                      "--settle-seconds", "5", "--settle-counts", "0", "--settle-timeout", "1"});
        QVERIFY(cli.expect("press Enter", "\n"));
        QCOMPARE(cli.finish(), 1);
        QVERIFY2(cli.err().contains(QLatin1String("did not settle")), qPrintable(cli.err()));
    }
    sim.stop();
    QCOMPARE(writes(), 0);
}

void tst_CliCalibrate::refusedBuffersSendNothing() {
    SimulatorProcess sim;
    QVERIFY2(sim.start(), qPrintable(sim.errorString()));
    const QList<QPair<QStringList, QString>> refused{
        // The sensor's pH has two decimals: these are one point to the computation.
        {{"--alkaline", "4.01", "--acid", "4.01"}, "the same pH to two decimals"},
        {{"--alkaline", "9.181", "--acid", "9.18"}, "the same pH to two decimals"},
        {{"--alkaline", "4.01", "--acid", "9.18"}, "must be above"},
        {{"--alkaline", "9.18"}, "needs --alkaline PH and --acid PH"},
        {{"--alkaline", "15", "--acid", "4.01"}, "from 0 to 14"},
        {{"--alkaline", "9.18", "--acid", "4.01", "--settle-seconds", "0"}, "1 to 600"},
    };
    for (const auto &[args, message] : refused) {
        const CliRun run = runCliProgram(QStringList{"--port", sim.link(), "calibrate"} + args);
        QVERIFY2(run.exitCode == 2 && run.err.contains(message),
                 qPrintable(args.join(' ') + ": " + run.err));
        // Messages of the command line are English, whatever the window says.
        for (const QChar c : run.err)
            QVERIFY2(c.unicode() < 0x80, qPrintable(args.join(' ') + ": " + run.err));
    }
    QCOMPARE(runCliProgram({"--port", sim.link(), "address"}).exitCode, 0);
    QCOMPARE(sim.received(1), QStringList{QStringLiteral("FA 25 02 00 00 01 99 FE")});
}

void tst_CliCalibrate::writeWithoutAReplyIsReadBack_data() {
    // Requests from the confirmation on: 1-3 the write (once and two retries), 4-6 the read-back.
    QTest::addColumn<QString>("control");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");

    QTest::newRow("carried out, its replies lost: written")
        << "drop 1-3" << 0
        << "coefficient 1.060 written: no sound reply to the write (timeout), but it reads "
           "back as 1.060";
    QTest::newRow("carried out, every reply lost: unknown")
        << "drop 1-6" << 4
        << "coefficient 1.060: outcome unknown, no sound reply to the write "
           "(timeout) nor to the read-back (timeout)";
}

void tst_CliCalibrate::writeWithoutAReplyIsReadBack() {
    QFETCH(QString, control);
    QFETCH(int, exitCode);
    QFETCH(QString, message);

    SimulatorProcess sim;
    QVERIFY2(sim.start({"--stdin-control"}), qPrintable(sim.errorString()));
    Dialogue cli({"--port", sim.link(), "--timeout", "200", "calibrate", "--alkaline", "9.18",
                  "--acid", "4.01", "--settle-seconds", "1"});
    QVERIFY(sim.control("ph 9.18"));
    QVERIFY(cli.expect("press Enter", "\n"));
    QVERIFY2(cli.expect("steady"), qPrintable(cli.err()));
    QVERIFY(sim.control("ph 4.01"));
    QVERIFY(cli.expect("press Enter", "\n"));
    // Nothing is asked of the sensor while the prompt waits: the write is the next request.
    QVERIFY(cli.expect("[y/N]"));
    QVERIFY(sim.control(control));
    cli.write("y\n");
    const int code = cli.finish();
    QVERIFY2(code == exitCode, qPrintable(QString::number(code) + ": " + cli.err()));
    QVERIFY2(cli.err().contains(message), qPrintable(cli.err()));
    QCOMPARE(cli.out().contains(QLatin1String("written and read back: 1.060\n")), exitCode == 0);
}

void tst_CliCalibrate::signalStopsWithoutWriting_data() {
    QTest::addColumn<int>("signalNumber");
    QTest::addColumn<QString>("at");          // the prompt or progress text the signal follows
    QTest::addColumn<QByteArray>("typedAfter"); // what the user types after the signal

    QTest::newRow("SIGTERM at the first prompt") << int(SIGTERM) << "press Enter" << QByteArray();
    QTest::newRow("SIGINT while the reading settles") << int(SIGINT) << "raw 973" << QByteArray();
    QTest::newRow("SIGINT at the confirmation") << int(SIGINT) << "[y/N]" << QByteArray();
    QTest::newRow("SIGTERM at the confirmation, then y") << int(SIGTERM) << "[y/N]" << QByteArray("y\n");
}

void tst_CliCalibrate::signalStopsWithoutWriting() {
    QFETCH(int, signalNumber);
    QFETCH(QString, at);
    QFETCH(QByteArray, typedAfter);

    SimulatorProcess sim;
    QVERIFY2(sim.start({"--stdin-control"}), qPrintable(sim.errorString()));
    // A settle time long enough that the signal meets the settling, short enough to get past it.
    const bool whileSettling = at.startsWith(QLatin1String("raw"));
    Dialogue cli({"--port", sim.link(), "calibrate", "--alkaline", "9.18", "--acid", "4.01",
                  "--settle-seconds", whileSettling ? "60" : "1"});
    QVERIFY(sim.control("ph 9.18"));
    if (at != QLatin1String("press Enter")) {
        QVERIFY(cli.expect("press Enter", "\n"));
        if (!whileSettling) {
            QVERIFY2(cli.expect("steady"), qPrintable(cli.err()));
            QVERIFY(sim.control("ph 4.01"));
            QVERIFY(cli.expect("press Enter", "\n"));
        }
    }
    QVERIFY2(cli.expect(at), qPrintable(cli.err()));
    QElapsedTimer sinceSignal;
    sinceSignal.start();
    cli.signal(signalNumber);
    if (!typedAfter.isEmpty())
        cli.write(typedAfter);
    const int code = cli.waitForExit(5000);
    QVERIFY2(code == 128 + signalNumber, qPrintable(QString::number(code) + ": " + cli.err()));
    QVERIFY2(sinceSignal.elapsed() < 3000, qPrintable(QString::number(sinceSignal.elapsed())));
    QVERIFY2(cli.err().contains(QLatin1String("calibration stopped; nothing written")),
             qPrintable(cli.err()));
    sim.stop();
    QVERIFY(!sim.log().contains(QLatin1String("rx 01 06")));
}

void tst_CliCalibrate::closedStdinEndsAtTheFirstPrompt() {
    // Started with descriptor 0 closed, as `<&-` does: the first prompt meets the end of input.
    SimulatorProcess sim;
    QVERIFY2(sim.start(), qPrintable(sim.errorString()));
    const CliRun run = runCliProgram(
        {"-c", "exec \"$0\" \"$@\" <&-", QStringLiteral(QX_CLI_PATH), "--port", sim.link(),
         "calibrate", "--alkaline", "9.18", "--acid", "4.01", "--settle-seconds", "1"},
        {}, 10000, QStringLiteral("/bin/sh"));
    QVERIFY2(run.finished, qPrintable(run.err));
    QCOMPARE(run.exitCode, 2);
    QVERIFY2(run.err.contains(QLatin1String("input ended; nothing written")), qPrintable(run.err));
    // Only the coefficient was read; no buffer was measured, nothing written.
    sim.stop();
    QCOMPARE(sim.received(1), QStringList{QStringLiteral("01 03 00 04 00 01 C5 CB")});
}

QTEST_GUILESS_MAIN(tst_CliCalibrate)
#include "tst_clicalibrate.moc"
