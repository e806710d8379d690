// qx7305t-cli address NEW against the virtual sensor, with chosen requests or replies lost on the
// line: the command must say whether the sensor moved, stayed, or cannot be told apart.
#include "tests/cli/CliHarness.h"

#include <QElapsedTimer>
#include <QtTest>
#include <csignal>

class tst_CliAddress : public QObject {
    Q_OBJECT
private slots:
    void noSensorAtTheOldAddressSendsNoChange();
    void outcomeAfterLostFrames_data();
    void outcomeAfterLostFrames();
    void signalBeforeTheChangeSendsNothing();
};

namespace {

constexpr char kChangeTo5[] = "01 06 0B 00 00 05 4B ED";

// The address the sensor itself reports to the address read (one sensor on the line).
QString sensorAddress(const SimulatorProcess &sim) {
    return runCliProgram({"--port", sim.link(), "address"}).out.trimmed();
}

} // namespace

void tst_CliAddress::noSensorAtTheOldAddressSendsNoChange() {
    // The sensor already sits at 2; moving "the sensor at 1" to 2 must not claim a change just
    // because something answers at 2.
    SimulatorProcess sim;
    QVERIFY2(sim.start({"--address", "2"}), qPrintable(sim.errorString()));
    const CliRun run =
        runCliProgram({"--port", sim.link(), "--timeout", "100", "--address", "1", "address", "2"});
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains(QLatin1String("no sensor answers at address 1")), qPrintable(run.err));
    QVERIFY(run.out.isEmpty());
    // Register 0 at 1, once and after each of the two retries; no change went out.
    const QStringList frames = sim.received(3);
    QCOMPARE(frames, QStringList(3, QStringLiteral("01 03 00 00 00 01 84 0A")));
    QCOMPARE(sensorAddress(sim), QStringLiteral("2"));
}

void tst_CliAddress::outcomeAfterLostFrames_data() {
    // Requests as the sensor receives them: 1 the check at 1, 2 the change to 5, 3-5 register 0
    // at 5 (once and two retries), then 6-8 register 0 at 1 until it answers.
    QTest::addColumn<QString>("control");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("endsAt");

    QTest::newRow("change and first two checks unanswered: changed")
        << "drop 2-4" << 0 << "address changed from 1 to 5" << "5";
    QTest::newRow("change lost on the way: not changed")
        << "lose 2" << 1 << "address not changed: the sensor still answers at 1" << "1";
    QTest::newRow("change made, every reply lost: unknown")
        << "drop 2-6" << 4 << "outcome unknown" << "5";
    QTest::newRow("change lost, then silent: unknown")
        << "lose 2-8" << 4 << "outcome unknown" << "1";
}

void tst_CliAddress::outcomeAfterLostFrames() {
    QFETCH(QString, control);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    QFETCH(QString, endsAt);

    SimulatorProcess sim;
    QVERIFY2(sim.start({"--stdin-control"}), qPrintable(sim.errorString()));
    QVERIFY2(sim.control(control), qPrintable(sim.errorString()));
    const CliRun run = runCliProgram({"--port", sim.link(), "--timeout", "400", "address", "5"});
    QVERIFY2(run.exitCode == exitCode,
             qPrintable(QStringLiteral("exit %1: %2%3").arg(run.exitCode).arg(run.out, run.err)));
    QVERIFY2((run.out + run.err).contains(message), qPrintable(run.out + run.err));
    // Sent once, never repeated, whatever became of it.
    QCOMPARE(sim.received(2).count(QString::fromLatin1(kChangeTo5)), 1);
    // The message is true: the sensor is where it says (or, for unknown, at one of the two).
    QCOMPARE(sensorAddress(sim), endsAt);
}

void tst_CliAddress::signalBeforeTheChangeSendsNothing() {
    // SIGTERM while the check at the old address waits for its lost first reply: the change is
    // never sent, and the exit code says which signal stopped it.
    SimulatorProcess sim;
    QVERIFY2(sim.start({"--stdin-control"}), qPrintable(sim.errorString()));
    QVERIFY2(sim.control("lose 1"), qPrintable(sim.errorString()));
    QProcess cli;
    cli.start(QStringLiteral(QX_CLI_PATH), {"--port", sim.link(), "address", "5"});
    QVERIFY(cli.waitForStarted(10000));
    QVERIFY(!sim.received(1).isEmpty());
    QElapsedTimer sinceSignal;
    sinceSignal.start();
    ::kill(pid_t(cli.processId()), SIGTERM);
    // The default timeout is 1 s: the program may finish that wait, not start another.
    QVERIFY(cli.waitForFinished(5000));
    QVERIFY2(sinceSignal.elapsed() < 3000, qPrintable(QString::number(sinceSignal.elapsed())));
    QCOMPARE(cli.exitStatus(), QProcess::NormalExit);
    QCOMPARE(cli.exitCode(), 143);
    sim.stop();
    QVERIFY(!sim.log().contains(QLatin1String(kChangeTo5)));
    QVERIFY(!sim.log().contains(QLatin1String("rx 01 06")));
}

QTEST_GUILESS_MAIN(tst_CliAddress)
#include "tst_cliaddress.moc"
