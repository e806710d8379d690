// The options before the command: whole numbers and COMn port names taken apart by hand, what
// comm.set fills in, and help and version wherever they stand.
#include "cli/CliMain.h"
#include "cli/GlobalOptions.h"
#include "tests/cli/CliHarness.h"
#include "generated/Version.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

// Qt Test runs each private slot as a test; a slot ending in _data fills the table that the slot
// of the same name reads row by row through QFETCH, so each table's columns and the QFETCH types
// must match in name and order.
class TstCliOptions : public QObject {
    Q_OBJECT
private slots:
    void wholeNumbers_data();
    void wholeNumbers();
    void portNames_data();
    void portNames();
    void refusedValuesAreShownEscaped_data();
    void refusedValuesAreShownEscaped();
    void storedSettings_data();
    void storedSettings();
    void helpAndVersionWinWhereverTheyStand_data();
    void helpAndVersionWinWhereverTheyStand();
    void everyOptionOfACommandIsInItsSynopsis();
    void scanFindsPortsThroughTheProgramFolderItIsGiven();
};

// The rows cover sign handling, inclusive bounds, the number of digits and the characters the
// parser must refuse; each row passes min and max straight to cli::parseWhole.
void TstCliOptions::wholeNumbers_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("min");
    QTest::addColumn<int>("max");
    QTest::addColumn<int>("expected"); // -1: refused (no row accepts -1 itself)

    QTest::newRow("plain") << "12" << 1 << 247 << 12;
    QTest::newRow("leading zeros") << "007" << 1 << 247 << 7;
    QTest::newRow("plus sign") << "+5" << 0 << 10 << 5;
    QTest::newRow("minus sign") << "-3" << -5 << 5 << -3;
    QTest::newRow("both bounds inclusive, low") << "10" << 10 << 60000 << 10;
    QTest::newRow("both bounds inclusive, high") << "60000" << 10 << 60000 << 60000;
    QTest::newRow("nine digits") << "999999999" << 1 << 1000000000 << 999999999;
    // Refused although 1000000000 lies inside the bounds 1 to 2000000000, so the parser limits the
    // count of digits and not only the value; nine digits still pass in the row above.
    QTest::newRow("ten digits") << "1000000000" << 1 << 2000000000 << -1;
    QTest::newRow("below") << "9" << 10 << 60000 << -1;
    QTest::newRow("above") << "248" << 1 << 247 << -1;
    QTest::newRow("negative below") << "-1" << 0 << 10 << -1;
    // An empty text and a lone sign carry no digits at all and must both come back as no value.
    QTest::newRow("empty") << "" << 0 << 10 << -1;
    QTest::newRow("sign alone") << "-" << 0 << 10 << -1;
    QTest::newRow("two signs") << "+-1" << -5 << 5 << -1;
    QTest::newRow("decimal") << "1.5" << 0 << 10 << -1;
    QTest::newRow("exponent") << "1e3" << 0 << 10000 << -1;
    // Blanks and a line end on either side are refused rather than trimmed, so text read from a
    // file must be trimmed before it is parsed.
    QTest::newRow("leading blank") << " 12" << 0 << 100 << -1;
    QTest::newRow("trailing blank") << "12 " << 0 << 100 << -1;
    QTest::newRow("trailing line end") << "12\n" << 0 << 100 << -1;
    // Digits of another script are refused: only ASCII 0 to 9 count as digits.
    QTest::newRow("other digits") << QString::fromUtf8("١٢") << 0 << 100 << -1;
}

void TstCliOptions::wholeNumbers() {
    QFETCH(QString, text);
    QFETCH(int, min);
    QFETCH(int, max);
    QFETCH(int, expected);
    const std::optional<int> parsed = cli::parseWhole(text, min, max);
    // The -1 marker turns the expectation into std::nullopt; comparing whole optionals also fails
    // a refused row that comes back with any value.
    if (expected == -1)
        QCOMPARE(parsed, std::nullopt);
    else
        QCOMPARE(parsed, std::optional<int>(expected));
}

void TstCliOptions::portNames_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("device");
    // A program folder without ports/ links: COMn is the n-th standard serial device.
    QTest::newRow("COM1") << "COM1" << "/dev/ttyS0";
    // The name is matched without regard to case, and COMn maps to index n minus 1: com12 gives
    // /dev/ttyS11.
    QTest::newRow("lower case") << "com12" << "/dev/ttyS11";
    QTest::newRow("three digits") << "Com255" << "/dev/ttyS254";
    // One to three digits are read as a port number, but only 1 to 255 map to a device; COM256 and
    // COM0 give an empty device, while a name that does not fit the pattern is passed on unchanged
    // as a path.
    QTest::newRow("out of range") << "COM256" << "";
    QTest::newRow("COM0") << "COM0" << "";
    QTest::newRow("four digits, a path") << "COM1234" << "COM1234";
    QTest::newRow("no digits, a path") << "COM" << "COM";
    QTest::newRow("not digits, a path") << "COM1a" << "COM1a";
    QTest::newRow("device path") << "/dev/ttyUSB0" << "/dev/ttyUSB0";
}

void TstCliOptions::portNames() {
    QFETCH(QString, name);
    QFETCH(QString, device);
    // A fresh, empty program folder holds no ports/ links, so every row sees the standard serial
    // devices.
    QTemporaryDir programDir;
    QVERIFY(programDir.isValid());
    QCOMPARE(cli::deviceForPortName(name, programDir.path()), device);
}

void TstCliOptions::refusedValuesAreShownEscaped_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("shown");
    // A refused value goes into the message: a line end in it must not start a forged line, nor
    // an escape sequence reach the terminal.
    QTest::newRow("gateway port") << QStringList{"--port", "tcp://127.0.0.1:1\r\nFAKE LINE", "read"}
                                  << "tcp://127.0.0.1:1\\u000d\\u000aFAKE LINE";
    // Only the host part of the gateway address appears in the expected text, so the message is
    // checked for that escaped part alone.
    QTest::newRow("gateway host") << QStringList{"--port", "rtu-over-tcp://gw\x1b[2J:4001", "read"}
                                  << "gw\\u001b[2J";
    QTest::newRow("gateway scheme")
        << QStringList{"--port", "x\x1b]0;t\x07://gw", "read"} << "x\\u001b]0;t\\u0007://gw";
    QTest::newRow("baud") << QStringList{"--baud", "96\n00", "read"} << "96\\u000a00";
}

void TstCliOptions::refusedValuesAreShownEscaped() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, shown);
    QTemporaryDir programDir;
    QVERIFY(programDir.isValid());
    const cli::ParseOutcome parsed = cli::parseGlobalOptions(arguments, programDir.path());
    QVERIFY(!parsed.options);
    QVERIFY2(parsed.error.contains(shown), qPrintable(parsed.error));
    // Every character of the message must be printable: nothing below 0x20, and nothing from DEL
    // 0x7f through the C1 range to 0x9f.
    for (const QChar c : parsed.error)
        QVERIFY2(c.unicode() >= 0x20 && (c.unicode() < 0x7f || c.unicode() > 0x9f),
                 qPrintable(parsed.error));
}

// Each row writes comm.set into the program folder and then parses the arguments against that
// folder.
void TstCliOptions::storedSettings_data() {
    QTest::addColumn<QByteArray>("commSet");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("device"); // empty: refused
    QTest::addColumn<int>("baudRate");

    // The first field is a COMn number: 4 gives /dev/ttyS3, matching the mapping checked in
    // portNames.
    QTest::newRow("port and rate") << QByteArray("4,19200\r\n") << QStringList{"read"} << "/dev/ttyS3" << 19200;
    QTest::newRow("rate 12345") << QByteArray("4,12345\r\n") << QStringList{"read"} << "" << 0;
    QTest::newRow("rate 75") << QByteArray("4,75\r\n") << QStringList{"read"} << "" << 0;
    // Giving --port does not spare a refused stored rate; only --baud replaces it.
    QTest::newRow("rate 1, --port given") << QByteArray("4,1\r\n") << QStringList{"--port", "/dev/ttyUSB0", "read"} << "" << 0;
    // --baud replaces the refused rate while the port still comes from comm.set.
    QTest::newRow("rate 12345, --baud given")
        << QByteArray("4,12345\r\n") << QStringList{"--baud", "4800", "read"} << "/dev/ttyS3" << 4800;
    QTest::newRow("rate 12345, --port and --baud given")
        << QByteArray("4,12345\r\n") << QStringList{"--port", "/dev/ttyUSB0", "--baud", "9600", "read"}
        << "/dev/ttyUSB0" << 9600;
    // scan tries its own ports and rates.
    QTest::newRow("rate 12345, scan") << QByteArray("4,12345\r\n") << QStringList{"scan"} << "" << 9600;
    // A file that cannot be read as a port and rate leaves no device and the rate at 9600.
    QTest::newRow("no rate stored") << QByteArray("garbage") << QStringList{"read"} << "" << 9600;
}

// Whatever --port and --baud leave open comes from comm.set, and a stored rate the program
// refuses after --baud is refused there too, naming the file.
void TstCliOptions::storedSettings() {
    QFETCH(QByteArray, commSet);
    QFETCH(QStringList, arguments);
    QFETCH(QString, device);
    QFETCH(int, baudRate);
    QTemporaryDir programDir;
    QVERIFY(programDir.isValid());
    // The user's configuration folder of this machine stays out of it.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(programDir.filePath(QStringLiteral("config"))));
    // comm.set sits directly in the program folder given to parseGlobalOptions.
    const QString path = QDir(programDir.path()).filePath(QStringLiteral("comm.set"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(commSet), qint64(commSet.size()));
    file.close();

    const cli::ParseOutcome parsed = cli::parseGlobalOptions(arguments, programDir.path());
    // A zero rate marks a refused row; the message must name the file's path and the stored rate,
    // and point to --baud.
    if (baudRate == 0) {
        QVERIFY(!parsed.options);
        // The rate text is taken from the file itself: "4,12345\r\n" split at the comma gives
        // "12345\r\n", trimmed to "12345".
        const QString rate = QString::fromLatin1(commSet.split(',').last().trimmed());
        QVERIFY2(parsed.error.startsWith(QStringLiteral("comm.set (%1) holds baud rate %2;").arg(path, rate)),
                 qPrintable(parsed.error));
        QVERIFY2(parsed.error.contains(QLatin1String("--baud")), qPrintable(parsed.error));
        return;
    }
    QVERIFY2(parsed.options, qPrintable(parsed.error));
    QCOMPARE(parsed.options->device, device);
    QCOMPARE(parsed.options->baudRate, baudRate);
}

void TstCliOptions::helpAndVersionWinWhereverTheyStand_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("firstLine");

    const QString read = QStringLiteral("Usage: qx7305t-cli [global options] read [--json]");
    const QString watch = QStringLiteral("Usage: qx7305t-cli [global options] watch [--interval MS] [--count N] [--duration S] [--csv FILE]");
    // The version text comes from the generated header, so this row follows whatever version the
    // build sets.
    const QString version = QStringLiteral("qx7305t-cli " QX_VERSION);
    QTest::newRow("--help read") << QStringList{"--help", "read"} << read;
    QTest::newRow("read --help") << QStringList{"read", "--help"} << read;
    QTest::newRow("--port X --help read") << QStringList{"--port", "/dev/null", "--help", "read"} << read;
    // Help is printed even though an unknown option follows, so help is looked for before the
    // options are checked.
    QTest::newRow("-h read, an unknown option after") << QStringList{"-h", "read", "--bogus"} << read;
    QTest::newRow("--help watch --csv F") << QStringList{"--help", "watch", "--csv", "F"} << watch;
    QTest::newRow("watch --csv F --help") << QStringList{"watch", "--csv", "F", "--help"} << watch;
    // --csv without its value would fail as a command, but help still wins.
    QTest::newRow("--help watch --csv, no value") << QStringList{"--help", "watch", "--csv"} << watch;
    QTest::newRow("--version read") << QStringList{"--version", "read"} << version;
    QTest::newRow("--port X read --version") << QStringList{"--port", "/dev/null", "read", "--version"} << version;
}

// Help and version print and end there: no port opened, no file made, nothing on stderr.
void TstCliOptions::helpAndVersionWinWhereverTheyStand() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, firstLine);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString csv = dir.filePath(QStringLiteral("F"));
    // The placeholder F becomes a path inside the temporary folder, so the check at the end can
    // tell whether a CSV file was made.
    arguments.replaceInStrings(QRegularExpression(QStringLiteral("^F$")), csv);

    const CliRun run = runCliProgram(arguments, {}, 10000);
    QCOMPARE(run.err, QString());
    QCOMPARE(run.exitCode, 0);
    // Only the first line of standard output is compared, which is the usage line or the version
    // line.
    QCOMPARE(run.out.section(QLatin1Char('\n'), 0, 0), firstLine);
    QVERIFY(!QFile::exists(csv));
}

// Each command's usage line names all of its options, and the global help lists each command
// with that same line: the manual page is made from the global help.
void TstCliOptions::everyOptionOfACommandIsInItsSynopsis() {
    const CliRun global = runCliProgram({"--help"});
    QCOMPARE(global.exitCode, 0);
    // The text after the Commands heading is where each command's synopsis must appear.
    const QString commands = global.out.section(QStringLiteral("\nCommands:\n"), 1);
    QVERIFY2(!commands.isEmpty(), qPrintable(global.out));
    const QString prefix = QStringLiteral("Usage: qx7305t-cli [global options] ");
    for (const char *name : {"read", "watch", "coefficient", "calibrate", "address", "scan"}) {
        const CliRun own = runCliProgram({name, "--help"});
        QCOMPARE(own.exitCode, 0);
        const QString usage = own.out.section(QLatin1Char('\n'), 0, 0);
        QVERIFY2(usage.startsWith(prefix + QLatin1String(name)), qPrintable(usage));
        const QString synopsis = usage.mid(prefix.size());
        // The synopsis is searched for behind the two spaces that indent a command line in the
        // global help.
        const qsizetype at = commands.indexOf(QStringLiteral("  ") + synopsis);
        // The character right after the match must be blank, so a synopsis found only as the start
        // of a longer one does not pass.
        QVERIFY2(at >= 0 && commands.at(at + 2 + synopsis.size()).isSpace(),
                 qPrintable(synopsis + QStringLiteral(" not in\n") + commands));
        // Qt's option list: "  --name <VALUE>  text" lines; -h/--help is every command's.
        const QRegularExpression option(QStringLiteral("^  (?:-\\w, )?(--[a-z-]+)"),
                                        QRegularExpression::MultilineOption);
        // Counts the options checked, apart from --help, so the calibrate row can prove the
        // pattern matched anything at all.
        int options = 0;
        // Only the text after the Options heading of the command's own help is searched.
        for (auto it = option.globalMatch(own.out.section(QStringLiteral("\nOptions:\n"), 1));
             it.hasNext();) {
            const QString flag = it.next().captured(1);
            if (flag == QLatin1String("--help"))
                continue;
            ++options;
            QVERIFY2(synopsis.contains(flag), qPrintable(synopsis + QStringLiteral(" lacks ") + flag));
        }
        // The commands that take options list them (a broken pattern would check nothing).
        if (QByteArray(name) == "calibrate")
            QCOMPARE(options, 6);
    }
}

// COMn is looked for beside the program that the command line is given, for scan as for the
// other commands.
void TstCliOptions::scanFindsPortsThroughTheProgramFolderItIsGiven() {
    // The simulator gives a link that a ports/COM9 link in the program folder points at.
    SimulatorProcess sim;
    QVERIFY2(sim.start(), qPrintable(sim.errorString()));
    QTemporaryDir programDir;
    QVERIFY(programDir.isValid());
    // The user's configuration folder is moved into the temporary folder, the same way
    // storedSettings does it.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(programDir.filePath(QStringLiteral("config"))));
    QVERIFY(QDir(programDir.path()).mkdir(QStringLiteral("ports")));
    QVERIFY(QFile::link(sim.link(), programDir.filePath(QStringLiteral("ports/COM9"))));
    // runCli is called in-process with the temporary folder as the program folder, so COM9 can
    // only resolve through its ports/ link.
    QCOMPARE(cli::runCli({"scan", "--ports", "COM9", "--bauds", "9600"}, programDir.path()), 0);
    // The simulator received exactly one frame, the expected one, showing that scan reached it
    // through the ports/ link at 9600.
    QCOMPARE(sim.received(1), QStringList{QStringLiteral("FA 25 02 00 00 01 99 FE")});
}

QTEST_GUILESS_MAIN(TstCliOptions)
#include "tst_clioptions.moc"
