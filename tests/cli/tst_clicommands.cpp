// qx7305t-cli's one-shot commands (read, coefficient, address, usage) run as a child process
// against the virtual sensor on a pseudo-terminal.
#include "tests/cli/CliHarness.h"
#include "serial/CommControl.h"
#include "tests/support/ProgramDir.h"
#include "tests/support/RequirePeer.h"
#include "generated/Version.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <unistd.h>
#include <QtTest>
#include <csignal>

class tst_CliCommands : public QObject {
    Q_OBJECT
private slots:
    void readPrintsTheRecord();
    void readJsonHasSignedValuesAsNumbers();
    void refusedValuesSendNothing_data();
    void refusedValuesSendNothing();
    void coefficientWriteIsReadBack();
    void coefficientWriteWithoutAReplyIsReadBack_data();
    void coefficientWriteWithoutAReplyIsReadBack();
    void addressChangeThenReadsAtTheNewAddress();
    void noAnswerIsExitOne();
    void unopenablePortIsExitThree();
    void oneHolderWhateverNameReachesTheDevice();
    void signalEndsALongWait_data();
    void signalEndsALongWait();
    void permissionDeniedSaysHowToGetAccess();
    void portAndRateComeFromCommSet();
    void scanFindsASensorAtAnotherRate();
    void scanTakesTheGlobalTimeoutAndRetries();
    void helpAndVersion();
    void linksNoWindowLibrary();
};

namespace {
QStringList on(const SimulatorProcess &sim, QStringList args) {
    return QStringList{QStringLiteral("--port"), sim.link()} + args;
}
} // namespace

void tst_CliCommands::readPrintsTheRecord() {
    SimulatorProcess sim;
    QVERIFY2(sim.start(), qPrintable(sim.errorString()));
    const CliRun run = runCliProgram(on(sim, {QStringLiteral("read")}));
    QCOMPARE(run.exitCode, 0);
    // The window's decimals: pH two, temperature two, coefficient three.
    QCOMPARE(run.out, QStringLiteral("pH:          7.42\nraw:         742\n"
                                     "temperature: 25.00 °C\ncoefficient: 1.000\n"));
    // Registers 0 to 4 in one request.
    QCOMPARE(sim.received(1), QStringList{QStringLiteral("01 03 00 00 00 05 85 C9")});
}

void tst_CliCommands::readJsonHasSignedValuesAsNumbers() {
    // pH -1 makes the electrode read -106: register 1 is 0xFF96 on the line.
    SimulatorProcess sim;
    QVERIFY2(sim.start({QStringLiteral("--ph"), QStringLiteral("-1"), QStringLiteral("--address"),
                        QStringLiteral("7")}),
             qPrintable(sim.errorString()));
    const CliRun run = runCliProgram(
        on(sim, {QStringLiteral("--address"), QStringLiteral("7"), QStringLiteral("read"),
                 QStringLiteral("--json")}));
    QCOMPARE(run.exitCode, 0);
    // The broker's state payload's keys and numbers: hundredths with at least one decimal.
    // Register 0 is unsigned, so the sensor's -1.06 comes as 654.30.
    QCOMPARE(run.out, QStringLiteral(R"({"address":7,"ph":654.3,"raw":-106,"temperature":25.0,)"
                                     R"("coefficient":1.0})"
                                     "\n"));
    QJsonParseError error;
    QVERIFY2(QJsonDocument::fromJson(run.out.toUtf8(), &error).isObject(),
             qPrintable(error.errorString()));
}

void tst_CliCommands::refusedValuesSendNothing_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message");
    QTest::newRow("coefficient above 5") << QStringList{"coefficient", "5.01"} << "0.2 to 5.0";
    QTest::newRow("coefficient below 0.2") << QStringList{"coefficient", "0.19"} << "0.2 to 5.0";
    QTest::newRow("coefficient not a number") << QStringList{"coefficient", "1,5"} << "0.2 to 5.0";
    QTest::newRow("address 36") << QStringList{"address", "36"} << "1 to 35";
    QTest::newRow("address 0") << QStringList{"address", "0"} << "1 to 35";
    QTest::newRow("address 2.5") << QStringList{"address", "2.5"} << "1 to 35";
    QTest::newRow("station 248") << QStringList{"--address", "248", "read"} << "1 to 247";
    QTest::newRow("odd baud rate") << QStringList{"--baud", "9601", "read"} << "--baud";
    QTest::newRow("timeout not whole") << QStringList{"--timeout", "1e3", "read"} << "--timeout";
    QTest::newRow("retries too many") << QStringList{"--retries", "11", "read"} << "--retries";
    QTest::newRow("unknown command") << QStringList{"reset"} << "unknown command";
    QTest::newRow("unknown option") << QStringList{"read", "--csv", "x"} << "csv";
    QTest::newRow("read with an argument") << QStringList{"read", "now"} << "no arguments";
}

void tst_CliCommands::refusedValuesSendNothing() {
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    SimulatorProcess sim;
    QVERIFY2(sim.start(), qPrintable(sim.errorString()));
    const CliRun run = runCliProgram(on(sim, args));
    QCOMPARE(run.exitCode, 2);
    QVERIFY2(run.err.contains(message), qPrintable(run.err));
    // A read afterwards shows the line was quiet: its request is the only one the sensor got.
    QCOMPARE(runCliProgram(on(sim, {"read"})).exitCode, 0);
    QCOMPARE(sim.received(1), QStringList{QStringLiteral("01 03 00 00 00 05 85 C9")});
}

void tst_CliCommands::coefficientWriteIsReadBack() {
    SimulatorProcess sim;
    QVERIFY2(sim.start(), qPrintable(sim.errorString()));
    // 1.005 is sent as 100 hundredths, as the window rounds it (single precision, half to even).
    const CliRun write = runCliProgram(on(sim, {"coefficient", "1.005"}));
    QCOMPARE(write.exitCode, 0);
    QCOMPARE(write.out, QStringLiteral("1.000\n"));
    QCOMPARE(runCliProgram(on(sim, {"coefficient", "1.06"})).out, QStringLiteral("1.060\n"));
    const CliRun read = runCliProgram(on(sim, {"coefficient"}));
    QCOMPARE(read.exitCode, 0);
    QCOMPARE(read.out, QStringLiteral("1.060\n"));
    const QStringList frames = sim.received(6);
    QVERIFY(frames.contains(QStringLiteral("01 06 0A 04 00 64 CA 38")));
    QCOMPARE(frames.last(), QStringLiteral("01 03 00 04 00 01 C5 CB"));
    // The sensor now reports pH from raw 742 with coefficient 1.06.
    QVERIFY(runCliProgram(on(sim, {"read"})).out.startsWith(QStringLiteral("pH:          7.00\n")));
}

void tst_CliCommands::coefficientWriteWithoutAReplyIsReadBack_data() {
    // Requests as the sensor receives them: 1-3 the write of 1.06 (once and two retries), then
    // 4-6 the read-back of the coefficient until it answers.
    QTest::addColumn<QString>("control");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("holds");

    QTest::newRow("carried out, its replies lost: written")
        << "drop 1-3" << 0
        << "coefficient 1.060 written: no sound reply to the write (timeout), but it reads "
           "back as 1.060"
        << "1.060";
    QTest::newRow("lost on the way: not written")
        << "lose 1-3" << 1
        << "coefficient 1.060 not written: no sound reply to the write "
           "(timeout), and it reads back as 1.000"
        << "1.000";
    QTest::newRow("carried out, every reply lost: unknown")
        << "drop 1-6" << 4
        << "coefficient 1.060: outcome unknown, no sound reply to the write "
           "(timeout) nor to the read-back (timeout)"
        << "1.060";
}

void tst_CliCommands::coefficientWriteWithoutAReplyIsReadBack() {
    QFETCH(QString, control);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    QFETCH(QString, holds);

    SimulatorProcess sim;
    QVERIFY2(sim.start({"--stdin-control"}), qPrintable(sim.errorString()));
    QVERIFY2(sim.control(control), qPrintable(sim.errorString()));
    const CliRun run = runCliProgram(on(sim, {"--timeout", "200", "coefficient", "1.06"}));
    QVERIFY2(run.exitCode == exitCode,
             qPrintable(QStringLiteral("exit %1: %2%3").arg(run.exitCode).arg(run.out, run.err)));
    QVERIFY2(run.err.contains(message), qPrintable(run.err));
    QCOMPARE(run.out, exitCode == 0 ? holds + QLatin1Char('\n') : QString());
    // What the message says is what the sensor holds.
    QCOMPARE(runCliProgram(on(sim, {"coefficient"})).out.trimmed(), holds);
}

void tst_CliCommands::addressChangeThenReadsAtTheNewAddress() {
    SimulatorProcess sim;
    QVERIFY2(sim.start(), qPrintable(sim.errorString()));
    QCOMPARE(runCliProgram(on(sim, {"address"})).out, QStringLiteral("1\n"));

    const CliRun change = runCliProgram(on(sim, {"address", "5"}));
    QCOMPARE(change.exitCode, 0);
    QCOMPARE(change.out, QStringLiteral("address changed from 1 to 5\n"));
    QVERIFY(sim.received(3).contains(QStringLiteral("01 06 0B 00 00 05 4B ED")));

    const CliRun atNew = runCliProgram(on(sim, {"--address", "5", "read", "--json"}));
    QCOMPARE(atNew.exitCode, 0);
    QCOMPARE(QJsonDocument::fromJson(atNew.out.toUtf8()).object().value("ph").toDouble(), 7.42);
    QCOMPARE(runCliProgram(on(sim, {"address"})).out, QStringLiteral("5\n"));
    // The old address is gone: a read there times out after its retries.
    const CliRun atOld = runCliProgram(on(sim, {"--timeout", "100", "read"}));
    QCOMPARE(atOld.exitCode, 1);
}

void tst_CliCommands::noAnswerIsExitOne() {
    // A sensor that drops every reply: each command fails soundly after 1 + retries requests.
    SimulatorProcess sim;
    QVERIFY2(sim.start({"--drop", "1"}), qPrintable(sim.errorString()));
    const CliRun run = runCliProgram(on(sim, {"--timeout", "100", "--retries", "1", "read"}));
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains(QLatin1String("timeout")), qPrintable(run.err));
    QCOMPARE(sim.received(2).size(), 2);

    // No change is sent to a sensor that does not answer at its address.
    const CliRun change = runCliProgram(on(sim, {"--timeout", "100", "--retries", "0", "address", "9"}));
    QCOMPARE(change.exitCode, 1);
    const QStringList frames = sim.received(3).mid(2);
    QCOMPARE(frames, (QStringList{"01 03 00 00 00 01 84 0A"}));
}

void tst_CliCommands::unopenablePortIsExitThree() {
    QTemporaryDir dir;
    const CliRun missing = runCliProgram({"--port", dir.filePath("ttyUSB9"), "read"});
    QCOMPARE(missing.exitCode, 3);
    QVERIFY2(missing.err.contains(dir.filePath("ttyUSB9")), qPrintable(missing.err));

    // A port another program holds (as the window would) is refused, not shared.
    SimulatorProcess sim;
    QVERIFY2(sim.start(), qPrintable(sim.errorString()));
    QProcess holder;
    holder.start(QStringLiteral(QX_HOLD_PORT_EXE), {QFileInfo(sim.link()).canonicalFilePath()});
    QVERIFY(holder.waitForStarted(5000));
    QVERIFY(waitUntil([&] { return holder.canReadLine(); }, 5000));
    QCOMPARE(holder.readLine().trimmed(), QByteArray("open"));
    const CliRun busy = runCliProgram({"--port", QFileInfo(sim.link()).canonicalFilePath(), "read"});
    QCOMPARE(busy.exitCode, 3);
    QVERIFY2(busy.err.contains(QLatin1String("busy")), qPrintable(busy.err));
    holder.closeWriteChannel();
    QVERIFY(holder.waitForFinished(5000));
    // The refused run sent nothing: the first frame the sensor logs is the next run's.
    QCOMPARE(runCliProgram({"--port", sim.link(), "address"}).exitCode, 0);
    QCOMPARE(sim.received(1), QStringList{QStringLiteral("FA 25 02 00 00 01 99 FE")});
}

void tst_CliCommands::oneHolderWhateverNameReachesTheDevice() {
    // As root, which a terminal's exclusive mode does not keep out. The window's COM1 and the
    // command line's link both lead to the sensor's /dev/pts/N.
    SimulatorProcess sim;
    QVERIFY2(sim.start(), qPrintable(sim.errorString()));
    ProgramDirFixture dir;
    QVERIFY(dir.linkPort(1, sim.link()));
    CommControl window(dir.path());
    QVERIFY(window.setCommPort(1));

    // watch holds the sensor through the link: the device's own name and the window are refused.
    QProcess watch;
    watch.start(QStringLiteral(QX_CLI_PATH), {"--port", sim.link(), "watch", "--interval", "100"});
    QVERIFY(watch.waitForStarted(10000));
    QByteArray watched;
    auto readings = [&] {
        watched += watch.readAllStandardOutput();
        return watched.count(" pH 7.42 ");
    };
    QVERIFY(waitUntil([&] { return readings() >= 1; }, 20000));
    const CliRun byDevice = runCliProgram({"--port", sim.device(), "read"});
    QCOMPARE(byDevice.exitCode, 3);
    QVERIFY2(byDevice.err.contains(QLatin1String("busy")), qPrintable(byDevice.err));
    QVERIFY(!window.setPortOpen(true));
    // and watch goes on reading.
    const qsizetype before = readings();
    QVERIFY(waitUntil([&] { return readings() >= before + 2; }, 20000));
    ::kill(pid_t(watch.processId()), SIGINT);
    QVERIFY(watch.waitForFinished(10000));
    QCOMPARE(watch.exitCode(), 0);
    QVERIFY(!watched.contains("error"));

    // The window holds it: the command line is refused under either name, and the window's port
    // stays open and keeps answering.
    QVERIFY(window.setPortOpen(true));
    for (const QString &name : {sim.link(), sim.device()}) {
        const CliRun refused = runCliProgram({"--port", name, "read"});
        QCOMPARE(refused.exitCode, 3);
        QVERIFY2(refused.err.contains(QLatin1String("busy")), qPrintable(refused.err));
    }
    QVERIFY(window.PortOpen());
    QVERIFY(window.setInBufferCount(0));
    QVERIFY(window.Output(QByteArray::fromHex("010300000005 85C9")));
    QVERIFY(waitUntil([&] { return window.InBufferCount() >= 15; }, 5000));
    QVERIFY(window.PortOpen());
}

void tst_CliCommands::signalEndsALongWait_data() {
    // Run against a sensor that never answers, with 10 s of patience and two retries; the
    // signal comes once the first request is out. "LINK" stands for the sensor's link.
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("signal");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");
    QTest::newRow("read, SIGINT") << QStringList{"read"} << SIGINT << 130 << QString();
    QTest::newRow("coefficient write, SIGTERM")
        << QStringList{"coefficient", "1.06"} << SIGTERM << 143 << QString();
    QTest::newRow("scan, SIGTERM")
        << QStringList{"scan", "--ports", "LINK", "--bauds", "9600", "--timeout", "10000"}
        << SIGTERM << 143 << QString();
    // Ctrl-C is how watch ends: its summary, and no error row for the wait it cut short.
    QTest::newRow("watch, SIGINT")
        << QStringList{"watch"} << SIGINT << 1 << QStringLiteral("readings: 0, errors: 0,");
}

void tst_CliCommands::signalEndsALongWait() {
    QFETCH(QStringList, args);
    QFETCH(int, signal);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    SimulatorProcess sim;
    QVERIFY2(sim.start({"--drop", "1"}), qPrintable(sim.errorString()));
    args.replaceInStrings(QStringLiteral("LINK"), sim.link());
    QProcess cli;
    cli.start(QStringLiteral(QX_CLI_PATH),
              QStringList{"--port", sim.link(), "--timeout", "10000", "--retries", "2"} + args);
    QVERIFY(cli.waitForStarted(10000));
    QCOMPARE(sim.received(1, 10000).size(), 1);

    QElapsedTimer clock;
    clock.start();
    ::kill(pid_t(cli.processId()), signal);
    QVERIFY(cli.waitForFinished(60000));
    QCOMPARE_LT(clock.elapsed(), 3000);
    QCOMPARE(cli.exitStatus(), QProcess::NormalExit);
    QCOMPARE(cli.exitCode(), exitCode);
    const QString err = QString::fromUtf8(cli.readAllStandardError());
    QVERIFY2(err.contains(message), qPrintable(err));
    QVERIFY2(cli.readAllStandardOutput().isEmpty(), "nothing on stdout");
    // Nothing was tried again after the signal.
    QCOMPARE(sim.received(2, 500).size(), 1);
}

void tst_CliCommands::permissionDeniedSaysHowToGetAccess() {
    SimulatorProcess sim;
    QVERIFY2(sim.start(), qPrintable(sim.errorString()));
    const QString device = QFileInfo(sim.link()).canonicalFilePath();
    // Root opens any device, so as root the program runs as nobody on a device only root may use.
    QStringList command{QStringLiteral(QX_CLI_PATH), "--port", device, "read"};
    if (::geteuid() == 0) {
        QX_REQUIRE_PEER(!QStandardPaths::findExecutable("setpriv").isEmpty(),
                        "running as root without setpriv to drop to nobody");
        QVERIFY(QFile::setPermissions(device, QFile::ReadOwner | QFile::WriteOwner));
        command = QStringList{"--reuid=65534", "--regid=65534", "--clear-groups"} + command;
        command.prepend(QStandardPaths::findExecutable("setpriv"));
    } else {
        QVERIFY(QFile::setPermissions(device, QFileDevice::Permissions()));
    }
    const CliRun run = runCliProgram(command.mid(1), {}, 30000, command.first());
    QCOMPARE(run.exitCode, 3);
    QVERIFY2(run.err.contains(device + QLatin1String(": permission denied")), qPrintable(run.err));
    QVERIFY2(run.err.contains(QLatin1String("dialout")), qPrintable(run.err));
}

void tst_CliCommands::portAndRateComeFromCommSet() {
    // The program beside a comm.set naming COM3 at 19200 and a ports/COM3 link, as the window
    // keeps them; a --strict-baud sensor proves the rate was taken from the file.
    SimulatorProcess sim;
    QVERIFY2(sim.start({"--baud", "19200", "--strict-baud"}), qPrintable(sim.errorString()));
    QTemporaryDir dir;
    const QString program = dir.filePath("qx7305t-cli");
    QVERIFY(QFile::copy(QStringLiteral(QX_CLI_PATH), program));
    QVERIFY(QDir(dir.path()).mkdir("ports"));
    QVERIFY(QFile::link(sim.link(), dir.filePath("ports/COM3")));
    QFile set(dir.filePath("comm.set"));
    QVERIFY(set.open(QIODevice::WriteOnly));
    set.write("3,19200\r\n");
    set.close();

    const CliRun run = runCliProgram({"read", "--json"}, {}, 30000, program);
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(QJsonDocument::fromJson(run.out.toUtf8()).object().value("raw").toInt(), 742);
    // An explicit rate overrides the file, and the sensor no longer understands.
    QCOMPARE(runCliProgram({"--baud", "9600", "--timeout", "100", "read"}, {}, 30000, program).exitCode, 1);
    // COMn on the command line goes through the same mapping.
    QCOMPARE(runCliProgram({"--port", "COM3", "--baud", "19200", "read"}, {}, 30000, program).exitCode, 0);
}

void tst_CliCommands::scanFindsASensorAtAnotherRate() {
    // A sensor that only talks at 19200 baud at address 12, beside a port that does not exist.
    SimulatorProcess sim;
    QVERIFY2(sim.start({"--baud", "19200", "--strict-baud", "--address", "12"}),
             qPrintable(sim.errorString()));
    QTemporaryDir dir;
    const QString missing = dir.filePath("ttyUSB7");
    const CliRun run = runCliProgram({"scan", "--ports", missing + "," + sim.link()});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out, QStringLiteral("found: port %1, 19200 baud, address 12\n").arg(sim.link()));
    QVERIFY2(run.err.contains(QStringLiteral("could not open %1: no such device").arg(missing)),
             qPrintable(run.err));
    // One address read a rate; the garbled bursts at the three wrong rates were refused.
    QCOMPARE(sim.received(4), QStringList(4, QStringLiteral("FA 25 02 00 00 01 99 FE")));
    QCOMPARE(sim.log().count(QLatin1String("wrong rate")), 3);

    // Register 0 at each address of a range, as JSON.
    const CliRun byAddress = runCliProgram({"scan", "--ports", sim.link(), "--bauds", "9600,19200",
                                            "--addresses", "11-13", "--json"});
    QCOMPARE(byAddress.exitCode, 0);
    const QJsonObject o = QJsonDocument::fromJson(byAddress.out.toUtf8()).object();
    QCOMPARE(o.value("found").toArray(),
             (QJsonArray{QJsonObject{{"port", sim.link()}, {"baud", 19200}, {"address", 12}}}));
    QCOMPARE(o.value("unopened").toArray(), QJsonArray());

    // Nothing found is exit 1; a bad range is refused before anything is sent.
    QCOMPARE(runCliProgram({"scan", "--ports", sim.link(), "--bauds", "4800"}).exitCode, 1);
    const int sent = sim.received(4 + 6 + 1).size();
    QCOMPARE(runCliProgram({"scan", "--ports", sim.link(), "--addresses", "5-2"}).exitCode, 2);
    QCOMPARE(runCliProgram({"scan", "--ports", sim.link(), "--bauds", "9600,300"}).exitCode, 2);
    QCOMPARE(runCliProgram({"--port", sim.link(), "--baud", "19200", "--address", "12", "read"}).exitCode, 0);
    QCOMPARE(sim.received(sent + 1).size(), sent + 1);

    // A port named twice, or by its link and its device, is tried and listed once.
    const CliRun twice = runCliProgram({"scan", "--ports", sim.link() + "," + sim.link() + "," + sim.device(),
                                        "--bauds", "19200"});
    QCOMPARE(twice.exitCode, 0);
    QCOMPARE(twice.out, QStringLiteral("found: port %1, 19200 baud, address 12\n").arg(sim.link()));
}

void tst_CliCommands::scanTakesTheGlobalTimeoutAndRetries() {
    // A sensor that never answers: each try waits the global --timeout, and is repeated
    // --retries times; scan's own --timeout wins over the global one.
    SimulatorProcess sim;
    QVERIFY2(sim.start({"--drop", "1"}), qPrintable(sim.errorString()));
    QElapsedTimer clock;
    clock.start();
    const CliRun global = runCliProgram(
        {"--timeout", "700", "--retries", "1", "scan", "--ports", sim.link(), "--bauds", "9600"});
    QCOMPARE(global.exitCode, 1);
    QCOMPARE(sim.received(2).size(), 2);
    // Only a lower bound: two tries of 700 ms (scan's own default would be 200 ms, once).
    QCOMPARE_GE(clock.elapsed(), 1400);

    clock.restart();
    const CliRun own = runCliProgram({"--timeout", "5000", "--retries", "1", "scan", "--ports",
                                      sim.link(), "--bauds", "9600", "--timeout", "100"});
    QCOMPARE(own.exitCode, 1);
    QCOMPARE(sim.received(4).size(), 4);
    QVERIFY2(own.err.contains(QLatin1String("no sensor found")), qPrintable(own.err));
    // Two tries of 100 ms, not of 5 s (a generous bound: a busy machine may be slow to start).
    QCOMPARE_LT(clock.elapsed(), 5000);
}

void tst_CliCommands::helpAndVersion() {
    const CliRun version = runCliProgram({"--version"});
    QCOMPARE(version.exitCode, 0);
    QCOMPARE(version.out, QStringLiteral("qx7305t-cli " QX_VERSION "\n"));

    const CliRun help = runCliProgram({"--help"});
    QCOMPARE(help.exitCode, 0);
    for (const char *part : {"read", "watch", "coefficient", "calibrate", "address", "scan",
                             "Exit codes", "  3  the port could not be opened"})
        QVERIFY2(help.out.contains(QLatin1String(part)), part);

    for (const char *command : {"read", "watch", "coefficient", "calibrate", "address", "scan"}) {
        const CliRun own = runCliProgram({command, "--help"});
        QCOMPARE(own.exitCode, 0);
        QVERIFY2(own.out.startsWith(QStringLiteral("Usage: qx7305t-cli [global options] ") +
                                    QLatin1String(command)),
                 qPrintable(own.out));
    }
}

void tst_CliCommands::linksNoWindowLibrary() {
    QProcess ldd;
    ldd.start(QStringLiteral("ldd"), {QStringLiteral(QX_CLI_PATH)});
    QX_REQUIRE_PEER(ldd.waitForStarted(5000), "ldd is not available");
    QVERIFY(ldd.waitForFinished(10000));
    const QString libs = QString::fromUtf8(ldd.readAllStandardOutput());
    QVERIFY2(libs.contains(QLatin1String("libQt6SerialPort")), qPrintable(libs));
    QVERIFY2(!libs.contains(QLatin1String("libQt6Gui")), qPrintable(libs));
    QVERIFY2(!libs.contains(QLatin1String("libQt6Widgets")), qPrintable(libs));
}

QTEST_GUILESS_MAIN(tst_CliCommands)
#include "tst_clicommands.moc"
