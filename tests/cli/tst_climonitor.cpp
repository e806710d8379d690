// monitor --config FILE --check run as the real program: a sound file passes, each fault of a
// bad one is printed as FILE:LINE:COLUMN with exit 2, an overbooked line only warns.
#include "tests/cli/CliHarness.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// Runs the built program through runCliProgram against TOML configs written into one temporary
// folder, and checks its exit code and its stdout and stderr, either exactly or by prefix. Each
// slot builds its config with write, runs monitor (or history once) with --config, and compares
// what comes back. initTestCase has to run first: it checks the folder and points STATE_DIRECTORY
// at its "state" subfolder, and the expected default store paths rely on that. Many slots run one
// config both with and without --check, so the real start is shown to refuse exactly what the
// check refuses.
class TstCliMonitor : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void checkPassesASoundFile();
    void checkListsEachFaultWithItsPosition();
    void checkWarnsButPassesAnOverbookedLine();
    void refusedBeforeAnyPolling();
    void checkNamesTheBrokerNeverThePassword();
    void refusesWhatATopicCannotHold_data();
    void refusesWhatATopicCannotHold();
    void showsNamesAsTheyAreOnOneLine();
    void refusesAnOversizedConfigUnread();

private:
    QString write(const QString &name, const QByteArray &text);
    // Shared by every slot for the whole run; names such as topic.toml and bad-pw.toml are reused
    // and overwritten from one case to the next.
    QTemporaryDir m_dir;
};

// Writes text under name inside m_dir, truncating any earlier file of that name, and returns that
// path, which the tests then expect to find at the start of the program's messages. A failed open
// or a short write stops the whole test binary with qFatal, because every check after it would be
// comparing against a file that was never written.
QString TstCliMonitor::write(const QString &name, const QByteArray &text) {
    const QString path = m_dir.filePath(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(text) != text.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

void TstCliMonitor::initTestCase() {
    // A failed check here skips every later slot, which all write into this folder.
    QVERIFY(m_dir.isValid());
    // The store's default folder, as systemd's StateDirectory= gives it.
    qputenv("STATE_DIRECTORY", QFile::encodeName(m_dir.filePath(QStringLiteral("state"))));
}

// No [store] path is given, so the store falls back to STATE_DIRECTORY and the config's base name:
// line1.toml gives state/line1.sqlite.
void TstCliMonitor::checkPassesASoundFile() {
    const QString path = write(QStringLiteral("line1.toml"),
                               "[line]\nport = \"/dev/ttyUSB0\"\nbaud = 19200\n"
                               "[store]\nkeep_days = 14\n"
                               "[[sensor]]\nname = \"tank-1\"\naddress = 1\n"
                               "[[sensor]]\nname = \"tank-2\"\naddress = 2\ninterval_ms = 500\n");
    const CliRun run = runCliProgram(
        {QStringLiteral("monitor"), QStringLiteral("--config"), path, QStringLiteral("--check")});
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.err, QString());
    // Only containment is checked, so the rest of the summary line may change without breaking
    // this test.
    QVERIFY2(run.out.contains(m_dir.filePath(QStringLiteral("state/line1.sqlite"))),
             qPrintable(run.out));
}

// Three faults in a single file: a baud that is not allowed, a duplicate address and an unknown
// key. All of them must be reported in one run, not just the first.
void TstCliMonitor::checkListsEachFaultWithItsPosition() {
    const QString path = write(QStringLiteral("bad.toml"),
                               "[line]\nport = \"/dev/ttyUSB0\"\nbaud = 9601\n"
                               "[[sensor]]\nname = \"tank-1\"\naddress = 1\n"
                               "[[sensor]]\nname = \"tank-2\"\naddress = 1\ncolour = \"red\"\n");
    const CliRun run = runCliProgram(
        {QStringLiteral("monitor"), QStringLiteral("--config"), path, QStringLiteral("--check")});
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 2);
    QCOMPARE(run.out, QString());
    const QStringList lines = run.err.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 3);
    // Only the start of the baud message is fixed, so the list of allowed rates can change freely.
    QVERIFY2(lines[0].startsWith(path + QStringLiteral(":3:8: baud must be one of")),
             qPrintable(run.err));
    QCOMPARE(lines[1], path + QStringLiteral(":9:11: address 1 is already used on line 6"));
    QCOMPARE(lines[2], path + QStringLiteral(":10:1: unknown key 'colour' in [[sensor]]"));

    // A file that is not TOML: the library's own message, still with its position.
    const QString broken = write(QStringLiteral("broken.toml"), "[line\nport = 1\n");
    const CliRun bad = runCliProgram(
        {QStringLiteral("monitor"), QStringLiteral("--config"), broken, QStringLiteral("--check")});
    QCOMPARE(bad.exitCode, 2);
    QVERIFY2(bad.err.startsWith(broken + QStringLiteral(":1:")), qPrintable(bad.err));
}

void TstCliMonitor::checkWarnsButPassesAnOverbookedLine() {
    // Three sensors at 100 ms on a 9600-baud line ask more than it carries.
    QByteArray text = "[line]\nport = \"/dev/ttyUSB0\"\n";
    // Builds sensors s1 to s3 at addresses 1 to 3. No baud is given, so the line runs at the 9600
    // the warning quotes.
    for (int a = 1; a <= 3; ++a)
        text += QStringLiteral("[[sensor]]\nname = \"s%1\"\naddress = %1\ninterval_ms = 100\n")
                    .arg(a)
                    .toUtf8();
    const QString path = write(QStringLiteral("busy.toml"), text);
    const CliRun run = runCliProgram(
        {QStringLiteral("monitor"), QStringLiteral("--config"), path, QStringLiteral("--check")});
    QCOMPARE(run.exitCode, 0);
    // The overload is a warning on stderr with exit 0, not a fault: the config is still accepted.
    QVERIFY2(run.err.startsWith(path + QStringLiteral(": warning: the sensors ask for 109% of the "
                                                      "line's time at 9600 baud")),
             qPrintable(run.err));

    // Behind a gateway the serial side's rate is not known unless the config gives it.
    const QByteArray gateway = QByteArray(text).replace("/dev/ttyUSB0", "tcp://gw1");
    const QString unknownRate = write(QStringLiteral("gateway.toml"), gateway);
    const CliRun unknown = runCliProgram({QStringLiteral("monitor"), QStringLiteral("--config"),
                                          unknownRate, QStringLiteral("--check")});
    QCOMPARE(unknown.exitCode, 0);
    // With the serial rate unknown, no load warning is printed. Instead stdout gets a note saying
    // the load cannot be estimated.
    QVERIFY2(!unknown.err.contains(QStringLiteral("line's time")), qPrintable(unknown.err));
    QVERIFY2(unknown.out.contains(unknownRate + QStringLiteral(": the line's load cannot be "
                                                               "estimated")),
             qPrintable(unknown.out));
    const QString givenRate =
        write(QStringLiteral("gateway-9600.toml"),
              QByteArray(gateway).replace("[line]\n", "[line]\nrs485_baud = 9600\n"));
    const CliRun given = runCliProgram({QStringLiteral("monitor"), QStringLiteral("--config"),
                                        givenRate, QStringLiteral("--check")});
    QCOMPARE(given.exitCode, 0);
    // The same three sensors at the same 9600 give the same 109% as the direct line. The message
    // adds that the rate applies behind the gateway.
    QVERIFY2(given.err.startsWith(givenRate + QStringLiteral(": warning: the sensors ask for 109% "
                                                             "of the line's time at 9600 baud "
                                                             "behind the gateway")),
             qPrintable(given.err));
    QVERIFY2(given.out.contains(QStringLiteral("RS-485 at 9600 baud")), qPrintable(given.out));
}

void TstCliMonitor::refusedBeforeAnyPolling() {
    const QString path =
        write(QStringLiteral("ok.toml"),
              "[line]\nport = \"/dev/ttyUSB0\"\n[[sensor]]\nname = \"a\"\naddress = 1\n");
    // The line comes from the config only.
    for (const QStringList &given : {QStringList{"--port", "/dev/ttyUSB1"},
                                     {"--baud", "19200"},
                                     {"--address", "2"},
                                     {"--timeout", "100"},
                                     {"--retries", "0"}}) {
        const CliRun refused = runCliProgram(
            given + QStringList{QStringLiteral("monitor"), QStringLiteral("--config"), path});
        QCOMPARE(refused.exitCode, 2);
        QVERIFY2(refused.err.contains(given[0] +
                                      QStringLiteral(": monitor takes its line from the config")),
                 qPrintable(refused.err));
    }

    // A store that cannot be made: exit 1 before any polling.
    write(QStringLiteral("not-a-folder"), "x");
    const QString noStore =
        write(QStringLiteral("nostore.toml"),
              "[line]\nport = \"/dev/ttyUSB0\"\n[store]\npath = \"not-a-folder/line.sqlite\"\n"
              "[[sensor]]\nname = \"a\"\naddress = 1\n");
    const CliRun cannotStore =
        runCliProgram({QStringLiteral("monitor"), QStringLiteral("--config"), noStore});
    QCOMPARE(cannotStore.exitCode, 1);
    QVERIFY2(cannotStore.err.contains(QStringLiteral("not-a-folder")), qPrintable(cannotStore.err));

    // Leaving out --config is a usage fault, and the message names the missing "--config FILE".
    const CliRun noConfig = runCliProgram({QStringLiteral("monitor"), QStringLiteral("--check")});
    QCOMPARE(noConfig.exitCode, 2);
    QVERIFY2(noConfig.err.contains(QStringLiteral("--config FILE")), qPrintable(noConfig.err));

    // Only a regular file is opened: a FIFO would block the open until a writer came.
    const CliRun folder = runCliProgram({QStringLiteral("monitor"), QStringLiteral("--config"),
                                         m_dir.path(), QStringLiteral("--check")});
    QCOMPARE(folder.exitCode, 2);
    QVERIFY2(folder.err.contains(QStringLiteral("not a regular file")), qPrintable(folder.err));
}

void TstCliMonitor::checkNamesTheBrokerNeverThePassword() {
    // A distinctive string, so any appearance of it on stdout or stderr can be caught by a plain
    // search.
    const QByteArray password = "Wk4-unmistakable-pw";
    const auto run = [](const QString &config, bool check) {
        QStringList args{QStringLiteral("monitor"), QStringLiteral("--config"), config};
        if (check)
            args << QStringLiteral("--check");
        return runCliProgram(args);
    };
    // Looks in both streams, because a refusal prints to stderr and a passing check prints to
    // stdout.
    const auto leaks = [&password](const CliRun &r) {
        return r.out.contains(QLatin1String(password)) || r.err.contains(QLatin1String(password));
    };
    // The config names this file by a relative path, and the messages expect the full path inside
    // m_dir. So password_file is resolved against the config's folder.
    const QString pwFile = write(QStringLiteral("line1.mqtt-password"), password + "\n");
    // Mode 0600, readable only by its owner: the one mode under which the first check passes.
    QVERIFY(QFile::setPermissions(pwFile, QFile::ReadOwner | QFile::WriteOwner));
    const QByteArray head = "[line]\nport = \"/dev/ttyUSB0\"\n[store]\nkeep_days = 30\n"
                            "[[sensor]]\nname = \"a\"\naddress = 1\n[mqtt]\n";
    const QString config =
        write(QStringLiteral("pub.toml"), head + "url = \"mqtts://broker.example\"\n"
                                                 "topic_prefix = \"plant/line1\"\n"
                                                 "username = \"logger\"\n"
                                                 "password_file = \"line1.mqtt-password\"\n");
    const CliRun ok = run(config, true);
    QCOMPARE(ok.exitCode, 0);
    QCOMPARE(ok.err, QString());
    // The client id is checked in two pieces, its start and its "-pub" end, leaving the part
    // between them free. mqtts without a port is shown with 8883.
    QVERIFY2(ok.out.contains(config + QStringLiteral(": publishing to mqtts://broker.example:8883 "
                                                     "as qx7305t-")) &&
                 ok.out.contains(QStringLiteral("-pub under plant/line1 (user logger with the "
                                                "password in %1; keep-alive 30 s)")
                                     .arg(pwFile)),
             qPrintable(ok.out));
    QVERIFY(!leaks(ok));

    // Readable by the group: refused at --check and at the start, with the reason.
    QVERIFY(QFile::setPermissions(pwFile, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
    for (const bool check : {true, false}) {
        const CliRun refused = run(config, check);
        QCOMPARE(refused.exitCode, 2);
        QCOMPARE(refused.out, QString());
        QVERIFY2(refused.err.contains(pwFile + QStringLiteral(": the MQTT password file may be "
                                                              "read by its group (mode 0640)")) &&
                     refused.err.contains(QStringLiteral("chmod 600")),
                 qPrintable(refused.err));
        QVERIFY(!leaks(refused));
    }
    // Puts the mode back to 0600 for the cases below, which reuse this file.
    QVERIFY(QFile::setPermissions(pwFile, QFile::ReadOwner | QFile::WriteOwner));

    // A TLS file that is not there stops the start too, rather than the first connect.
    const QString noCa = write(QStringLiteral("noca.toml"),
                               head + "url = \"mqtts://broker.example\"\nca_file = \"ca.pem\"\n");
    for (const bool check : {true, false}) {
        const CliRun refused = run(noCa, check);
        QCOMPARE(refused.exitCode, 2);
        QVERIFY2(refused.err.contains(m_dir.filePath(QStringLiteral("ca.pem")) +
                                      QStringLiteral(": the MQTT ca_file does not exist")),
                 qPrintable(refused.err));
    }

    // Without password_file the systemd credential serves, named but never shown.
    const QString credentials = m_dir.filePath(QStringLiteral("credentials"));
    QVERIFY(QDir().mkpath(credentials));
    QVERIFY(QFile::copy(pwFile, credentials + QStringLiteral("/mqtt-password")));
    const QString viaCredential =
        write(QStringLiteral("cred.toml"), head + "url = \"mqtt://[::1]:18830\"\n"
                                                  "client_id = \"box7\"\n"
                                                  "username = \"logger\"\nhome_assistant = true\n"
                                                  "keepalive = 5\n");
    // Set only around this one run and cleared straight after, so no other case picks up the
    // credential.
    qputenv("CREDENTIALS_DIRECTORY", QFile::encodeName(credentials));
    const CliRun cred = run(viaCredential, true);
    qunsetenv("CREDENTIALS_DIRECTORY");
    QCOMPARE(cred.exitCode, 0);
    // client_id box7 is used as given, and home_assistant and keepalive 5 both show up in the
    // summary.
    QVERIFY2(cred.out.contains(QStringLiteral("publishing to mqtt://[::1]:18830 as box7 under "
                                              "qx7305t/")) &&
                 cred.out.contains(QStringLiteral("(user logger with the password in %1/"
                                                  "mqtt-password; keep-alive 5 s; Home Assistant "
                                                  "discovery)")
                                       .arg(credentials)),
             qPrintable(cred.out));
    QVERIFY(!leaks(cred));

    // A keep-alive libmosquitto would refuse stops the start as the check, before any connect.
    const QString shortKeepAlive =
        write(QStringLiteral("keepalive.toml"), head + "url = \"mqtt://broker\"\nkeepalive = 4\n");
    for (const bool check : {true, false}) {
        const CliRun refused = run(shortKeepAlive, check);
        QCOMPARE(refused.exitCode, 2);
        QCOMPARE(refused.err.trimmed(),
                 shortKeepAlive +
                     QStringLiteral(":10:13: keepalive must be from 5 to 3600, not 4"));
    }

    // A password written into the url or the config is refused without being repeated.
    for (const QByteArray &keys :
         {QByteArray("url = \"mqtts://logger:" + password + "@broker.example\"\n"),
          QByteArray("url = \"mqtt://broker\"\nusername = \"u\"\npassword = \"" + password +
                     "\"\n")}) {
        // Both variants share one file name, so the second write replaces the first.
        const QString bad = write(QStringLiteral("bad-pw.toml"), head + keys);
        for (const bool check : {true, false}) {
            const CliRun refused = run(bad, check);
            QCOMPARE(refused.exitCode, 2);
            QVERIFY2(refused.err.contains(QStringLiteral("password_file")),
                     qPrintable(refused.err));
            QVERIFY2(!leaks(refused), qPrintable(refused.err));
        }
    }
}

void TstCliMonitor::refusesWhatATopicCannotHold_data() {
    QTest::addColumn<QByteArray>("keys"); // the [mqtt] table's, after its url
    QTest::addColumn<QString>("fault");   // LINE:COLUMN: message
    // Empty keys marks this row, and refusesWhatATopicCannotHold turns that into a 70000-character
    // sensor name. "name = " is 7 characters, so column 8.
    QTest::newRow("a name too long for a topic")
        << QByteArray() << QStringLiteral("4:8: name must be at most 1024 characters");
    QTest::newRow("a control character in the prefix")
        << QByteArray("topic_prefix = \"a\\u0001b\"\n")
        << QStringLiteral("8:16: topic_prefix must not hold a control character (U+0001)");
    QTest::newRow("a prefix too long")
        << "topic_prefix = \"" + QByteArray(1025, 'p') + "\"\n"
        << QStringLiteral("8:16: topic_prefix must be at most 1024 bytes");
    QTest::newRow("invalid UTF-8 in the prefix")
        << QByteArray("topic_prefix = \"a\xc3(\"\n") << QStringLiteral("8:17: ");
    // "client_id = " is 12 characters, so column 13.
    QTest::newRow("a control character in the client id")
        << QByteArray("client_id = \"a\\u0001b\"\n")
        << QStringLiteral("8:13: client_id must be 1 to 64 letters");
}

void TstCliMonitor::refusesWhatATopicCannotHold() {
    // A config that passed would leave the monitor retrying a publish the broker refuses, or
    // stop all publishing at the first row of the long-named sensor.
    QFETCH(QByteArray, keys);
    QFETCH(QString, fault);
    // Only the row with no keys gets the long name. Every other row uses tank-1, so its own key is
    // the only fault.
    const QByteArray name = keys.isEmpty() ? QByteArray(70000, 'n') : QByteArray("tank-1");
    const QString path =
        write(QStringLiteral("topic.toml"),
              "[line]\nport = \"/dev/ttyUSB0\"\n[[sensor]]\nname = \"" + name +
                  "\"\naddress = 1\n[mqtt]\nurl = \"mqtt://127.0.0.1:1\"\n" + keys);
    for (const bool check : {true, false}) {
        QStringList args{QStringLiteral("monitor"), QStringLiteral("--config"), path};
        if (check)
            args << QStringLiteral("--check");
        const CliRun refused = runCliProgram(args);
        QVERIFY(refused.finished);
        QCOMPARE(refused.exitCode, 2);
        QCOMPARE(refused.out, QString());
        const QStringList lines = refused.err.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // Exactly one line, so a bad topic is reported once and not also as a side effect of the
        // long name.
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines[0].startsWith(path + QLatin1Char(':') + fault), qPrintable(lines[0]));
        // A 70000-character name that was echoed back would push the line well past 300
        // characters.
        QVERIFY2(lines[0].size() < 300, "the long name is not repeated");
    }
}

void TstCliMonitor::showsNamesAsTheyAreOnOneLine() {
    // A '%1' in the port is not filled in by the numbers after it, and a name's escape sequence
    // or line end is shown escaped: it cannot clear the screen or forge a FILE:LINE:COLUMN line.
    const QString path =
        write(QStringLiteral("names.toml"),
              "[line]\nport = \"/dev/ttyUSB%1\\u001b[2J\\nx.toml:1:1: forged\"\nbaud = 19200\n"
              "[store]\npath = \"odd%2.sqlite\"\n[[sensor]]\nname = \"tank-1\"\naddress = 1\n");
    const CliRun run = runCliProgram(
        {QStringLiteral("monitor"), QStringLiteral("--config"), path, QStringLiteral("--check")});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out,
             path +
                 QStringLiteral(": 1 sensor(s) on /dev/ttyUSB%1\\u001b[2J\\u000ax.toml:1:1: "
                                "forged at 19200 baud, readings kept in ") +
                 m_dir.filePath(QStringLiteral("odd%2.sqlite\n")));

    // The same in a fault: the name of the file and a key from it.
    const QString forged =
        write(QStringLiteral("a\nb.toml:1:1: x.toml"), "[line]\nport = \"x\"\n\"k\\u001b\" = 1\n");
    const CliRun bad = runCliProgram(
        {QStringLiteral("monitor"), QStringLiteral("--config"), forged, QStringLiteral("--check")});
    QCOMPARE(bad.exitCode, 2);
    const QString shownPath = QString(forged).replace(QLatin1Char('\n'), QStringLiteral("\\u000a"));
    QCOMPARE(bad.err, shownPath +
                          QStringLiteral(":1:1: no [[sensor]]: the line has nothing to "
                                         "poll\n") +
                          shownPath + QStringLiteral(":3:1: unknown key 'k\\u001b' in [line]\n"));
}

void TstCliMonitor::refusesAnOversizedConfigUnread() {
    // A sound config padded with comments to exactly the limit passes; a byte more is refused
    // before it is read, whatever it holds (a file of zeros here, sparse: it costs no disk).
    QByteArray text = "[line]\nport = \"/dev/ttyUSB0\"\n[store]\nkeep_days = 30\n"
                      "[[sensor]]\nname = \"a\"\naddress = 1\n";
    // Each padding comment is 100 bytes: "# ", 97 letters and a line end.
    const QByteArray comment = "# " + QByteArray(97, 'c') + "\n";
    // The base config is 86 bytes. 10484 comments bring it to 1048486, the most that fits under
    // 1048576.
    while (text.size() + comment.size() <= 1024 * 1024)
        text += comment;
    // Fills the remaining 90 bytes with a "#", 88 letters and a line end, so the file ends exactly
    // at the limit.
    text += "#" + QByteArray(1024 * 1024 - text.size() - 2, 'c') + "\n";
    QCOMPARE(text.size(), 1024 * 1024);
    const QString largest = write(QStringLiteral("largest.toml"), text);
    const CliRun passes = runCliProgram({QStringLiteral("monitor"), QStringLiteral("--config"),
                                         largest, QStringLiteral("--check")});
    // At exactly 1024 KiB the file is still read and passes with nothing on stderr.
    QCOMPARE(passes.exitCode, 0);
    QCOMPARE(passes.err, QString());

    const QString huge = m_dir.filePath(QStringLiteral("huge.toml"));
    QFile f(huge);
    // 64 MiB, far beyond the limit.
    QVERIFY(f.open(QIODevice::WriteOnly) && f.resize(qint64(64) << 20));
    f.close();
    // Both monitor modes and history apply the same size limit before reading, and all three give
    // the identical message.
    for (const QStringList &command :
         {QStringList{QStringLiteral("monitor"), QStringLiteral("--config"), huge,
                      QStringLiteral("--check")},
          QStringList{QStringLiteral("monitor"), QStringLiteral("--config"), huge},
          QStringList{QStringLiteral("history"), QStringLiteral("--config"), huge}}) {
        const CliRun refused = runCliProgram(command);
        QCOMPARE(refused.exitCode, 2);
        QCOMPARE(refused.err, huge + QStringLiteral(": cannot read the config: larger than 1024 "
                                                    "KiB, far more than a config of a whole line "
                                                    "holds\n"));
    }
}

// Supplies main with a QCoreApplication, since no GUI is used.
QTEST_GUILESS_MAIN(TstCliMonitor)
#include "tst_climonitor.moc"
