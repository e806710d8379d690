// scan --write-config: the config text read back by the monitor's own parser (port names that
// need escaping among them), and the real program against a line of three virtual sensors, whose
// file monitor --check accepts; an existing file, no sensor found or sensors on two lines write
// nothing.
#include "cli/MonitorConfigFile.h"
#include "cli/StarterConfig.h"
#include "config/MonitorConfig.h"
#include "tests/cli/CliHarness.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Returns an empty array when the file cannot be opened, so a missing file compares as empty.
QByteArray contentOf(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

// m_dir is shared by the slots: scanWritesAConfigThatChecks puts the link, etc/ and state/ in it.
class TstCliWriteConfig : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY(m_dir.isValid()); }
    void textReadsBackAsWritten_data();
    void textReadsBackAsWritten();
    void aByIdLinkIsPreferred();
    void scanWritesAConfigThatChecks();
    void nothingIsWrittenWhenItCannotServeOneLine();

private:
    QTemporaryDir m_dir;
};

// The rows are port names that the TOML writer must carry unchanged. They include quotes,
// backslashes, control characters, "%1%2" (which a later QString::arg would fill in), and
// characters outside ASCII, one of them beyond the BMP.
void TstCliWriteConfig::textReadsBackAsWritten_data() {
    QTest::addColumn<QString>("port");
    QTest::newRow("by-id link") << "/dev/serial/by-id/usb-USB_Serial_A1B2C3-if00-port0";
    QTest::newRow("COMn") << "COM3";
    QTest::newRow("quote and backslash") << "/tmp/a \"b\" \\c\\";
    QTest::newRow("control characters") << QStringLiteral("/tmp/a\tb\nc\rd\be\ff\x01g\x7fh");
    QTest::newRow("a placeholder") << "/tmp/%1%2";
    QTest::newRow("beyond ASCII") << QStringLiteral("/tmp/dépôt-\u6E29-\U0001F600");
}

void TstCliWriteConfig::textReadsBackAsWritten() {
    QFETCH(QString, port);
    // The text is round-tripped through the monitor's own parser. Given /etc/line1.toml and state
    // dir /state, the expected store path is /state/line1.sqlite, the config's base name under the
    // state directory.
    const QString text = cli::starterConfigText(port, 19200, {1, 2, 5});
    const config::ConfigLoad load =
        config::parseMonitorConfig(text.toUtf8(), QStringLiteral("/etc/line1.toml"), "/state");
    // On failure, prints the first parse problem followed by the whole generated text.
    QVERIFY2(load.errors.isEmpty(),
             qPrintable(cli::problemText("line1.toml", load.errors.value(0)) + "\n" + text));
    QVERIFY(load.config);
    const config::MonitorConfig &c = *load.config;
    QCOMPARE(c.line.port, port);
    QCOMPARE(c.line.baud, 19200);
    // The rest at the monitor's defaults.
    const config::LineConfig line;
    QCOMPARE(c.line.timeoutMs, line.timeoutMs);
    QCOMPARE(c.line.retries, line.retries);
    QCOMPARE(c.line.offlineAfter, line.offlineAfter);
    QCOMPARE(c.store.path, QStringLiteral("/state/line1.sqlite"));
    QCOMPARE(c.sensors.size(), std::size_t(3));
    const QList<int> addresses{1, 2, 5};
    for (int i = 0; i < 3; ++i) {
        // Each sensor is named after its address and polled every 1000 ms, in the order the
        // addresses were given.
        QCOMPARE(c.sensors[i].name, QStringLiteral("sensor-%1").arg(addresses[i]));
        QCOMPARE(c.sensors[i].address, addresses[i]);
        QCOMPARE(c.sensors[i].intervalMs, qint64(1000));
    }
}

// Builds a fake /dev in a temporary directory: a plain file stands in for the device, and by-id
// holds one link to it and one dangling link.
void TstCliWriteConfig::aByIdLinkIsPreferred() {
    QTemporaryDir dev;
    QVERIFY(dev.isValid());
    const QString device = dev.filePath("ttyUSB0");
    QVERIFY(QFile(device).open(QIODevice::WriteOnly));
    QVERIFY(QDir(dev.path()).mkdir("by-id"));
    const QString byId = dev.filePath("by-id");
    const QString link = byId + "/usb-FTDI_A1B2-if00-port0";
    QVERIFY(QFile::link(device, link));
    QVERIFY(QFile::link(dev.filePath("elsewhere"), byId + "/usb-other"));

    // By these cases, the by-id link is returned for the device itself and for the link. A device
    // that no link points to, or a missing by-id directory, leaves the given name unchanged; the
    // dangling link matches nothing.
    QCOMPARE(cli::stablePortName(device, device, byId), link);
    QCOMPARE(cli::stablePortName(link, device, byId), link);
    const QString other = dev.filePath("ttyUSB1");
    QVERIFY(QFile(other).open(QIODevice::WriteOnly));
    QCOMPARE(cli::stablePortName(other, other, byId), other);
    QCOMPARE(cli::stablePortName("COM3", device, dev.filePath("none")), QStringLiteral("COM3"));
}

void TstCliWriteConfig::scanWritesAConfigThatChecks() {
    SimulatorProcess sim(SimulatorProcess::Log::Forwarded);
    // A port name that must be escaped in TOML, with a placeholder that arg() would fill in.
    const QString link = m_dir.filePath(QStringLiteral("line \"1\" \\ a %1"));
    QVERIFY2(sim.start({"--address", "1,2,5"}, link), qPrintable(sim.errorString()));
    QVERIFY(QDir(m_dir.path()).mkdir("etc"));
    const QString config = m_dir.filePath(QStringLiteral("etc/line1.toml"));
    // Addresses 1 to 6 at 9600 baud with a 100 ms timeout: only 1, 2 and 5 answer, and 3, 4 and 6
    // time out. The same arguments are reused for the second run.
    const QStringList scan{"scan",        "--ports", link,        "--bauds", "9600",
                           "--addresses", "1-6",     "--timeout", "100"};
    const CliRun run = runCliProgram(scan + QStringList{"--write-config", config});
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.err.contains("config written to " + config), qPrintable(run.err));
    QCOMPARE(run.out, QStringLiteral("found: port %1, 9600 baud, address 1\n"
                                     "found: port %1, 9600 baud, address 2\n"
                                     "found: port %1, 9600 baud, address 5\n")
                          .arg(link));
    // The file ends with the last sensor's interval followed by a newline.
    QVERIFY(contentOf(config).endsWith("\ninterval_ms = 1000\n"));
    // Readable by the service's own user; no draft left beside it.
    QCOMPARE(QFileInfo(config).permissions() & (QFile::ReadOther | QFile::WriteOther),
             QFile::ReadOther);
    // Hidden is included so that a leftover draft file starting with a dot would also be listed.
    QCOMPARE(QDir(m_dir.filePath("etc")).entryList(QDir::Files | QDir::Hidden),
             QStringList{"line1.toml"});

    // Set in this process's environment before the run; the check's store path is derived from it.
    qputenv("STATE_DIRECTORY", QFile::encodeName(m_dir.filePath("state")));
    // The check must pass with exactly one stderr line, the max_mb warning.
    const CliRun check = runCliProgram({"monitor", "--config", config, "--check"});
    QCOMPARE(check.exitCode, 0);
    // Three sensors at 1 s fill the default max_mb before the default keep_days: said, not refused.
    QVERIFY2(check.err.startsWith(config + ": warning: max_mb = 500 holds about ") &&
                 check.err.count(QLatin1Char('\n')) == 1,
             qPrintable(check.err));
    QVERIFY2(check.out.contains(QStringLiteral("3 sensor(s) on %1 at 9600 baud").arg(link)),
             qPrintable(check.out));
    const config::ConfigLoad load =
        config::parseMonitorConfig(contentOf(config), config, m_dir.filePath("state"));
    QVERIFY(load.config);
    QCOMPARE(load.config->sensors.size(), std::size_t(3));
    // Sensors come back in address order, so the third is the one at address 5.
    QCOMPARE(load.config->sensors[2].name, QStringLiteral("sensor-5"));

    // An existing file is refused before anything is sent, and left as it was.
    const QByteArray written = contentOf(config);
    // A second run with identical arguments: an empty stdout shows that no scan output was
    // produced.
    const CliRun again = runCliProgram(scan + QStringList{"--write-config", config});
    QCOMPARE(again.exitCode, 2);
    QCOMPARE(again.out, QString());
    QVERIFY2(again.err.contains(config + " exists"), qPrintable(again.err));
    QCOMPARE(contentOf(config), written);
    QVERIFY(sim.stop());
}

void TstCliWriteConfig::nothingIsWrittenWhenItCannotServeOneLine() {
    SimulatorProcess sim(SimulatorProcess::Log::Forwarded);
    QVERIFY2(sim.start({"--address", "1,2"}), qPrintable(sim.errorString()));
    QTemporaryDir out;
    QVERIFY(out.isValid());
    const QString config = out.filePath("line.toml");
    struct Case {
        const char *what;
        QStringList args;
        int exitCode;
        QString message;
    };
    // Expected outcomes: no answering address exits with 1, while two rates or an unwritable path
    // exit with 2. The third case leaves bauds and addresses at the program's defaults.
    const QList<Case> cases{
        {"no sensor found",
         {"scan", "--ports", sim.link(), "--bauds", "9600", "--addresses", "7-8", "--timeout", "50",
          "--write-config", config},
         1,
         "no sensor found"},
        // A pseudo-terminal answers at every rate: two rates are two lines.
        {"two lines",
         {"scan", "--ports", sim.link(), "--bauds", "9600,19200", "--addresses", "1-2", "--timeout",
          "100", "--write-config", config},
         2,
         "more than one line"},
        {"a folder that is not there",
         {"scan", "--ports", sim.link(), "--write-config", out.filePath("none/line.toml")},
         2,
         "cannot write the config"},
    };
    // After every case the output directory must still be empty, hidden entries included, so no
    // draft or partial file is left. That also keeps the reused config path absent for the next
    // case.
    for (const Case &c : cases) {
        const CliRun run = runCliProgram(c.args);
        QVERIFY2(run.finished, c.what);
        QVERIFY2(run.exitCode == c.exitCode,
                 qPrintable(
                     QStringLiteral("%1: exit %2\n%3").arg(c.what).arg(run.exitCode).arg(run.err)));
        QVERIFY2(run.err.contains(c.message), qPrintable(c.what + (": " + run.err)));
        QVERIFY2(QDir(out.path())
                     .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)
                     .isEmpty(),
                 c.what);
    }
    QVERIFY(sim.stop());
}

QTEST_GUILESS_MAIN(TstCliWriteConfig)
#include "tst_cliwriteconfig.moc"
