// qx7305t-cli watch against the virtual sensor: the CSV log, a port that vanishes and comes
// back (also as another device behind the same name), Ctrl-C, and a noisy line where every
// failure must be an error row.
#include "tests/cli/CliHarness.h"
#include "tests/support/SensorDefaults.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QtTest>
#include <csignal>

class tst_CliWatch : public QObject {
    Q_OBJECT
private slots:
    void csvHeaderOnlyInANewOrEmptyFile();
    void vanishingPortGivesOneErrorRowThenGoesOn();
    void reopenFollowsTheNameToItsNewDevice();
    void everyFailureOnANoisyLineIsAnErrorRow();
};

namespace {

const QString kHeader = QStringLiteral("timestamp,address,ph,raw,temperature,coefficient,error");
// The sensor's default record as a row's ph to error fields; the coefficient (1.00) in the
// program's three decimals.
const QString kSound =
    QStringList{sensordefaults::kShownPh, QString::number(sensordefaults::kRawReading),
                sensordefaults::kShownTemperature, QStringLiteral("1.000"), QString()}
        .join(QLatin1Char(','));

QStringList csvLines(const QString &path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QString text = QString::fromUtf8(f.readAll());
    // Every record ends in CR LF; a last line without it is a torn row.
    QStringList lines = text.split(QStringLiteral("\r\n"));
    return lines;
}

// A row's fields, the timestamp checked: ISO 8601 with milliseconds and an offset.
bool isRow(const QString &line, QStringList *fields) {
    static const QRegularExpression stamp(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}(Z|[+-]\\d\\d:\\d\\d)$"));
    *fields = line.split(QLatin1Char(','));
    return fields->size() == 7 && stamp.match(fields->first()).hasMatch();
}

} // namespace

void tst_CliWatch::csvHeaderOnlyInANewOrEmptyFile() {
    SimulatorProcess sim;
    QVERIFY2(sim.start(), qPrintable(sim.errorString()));
    QTemporaryDir dir;
    const QString csv = dir.filePath("log.csv");
    const QStringList args{"--port", sim.link(), "watch", "--interval", "50", "--count", "3", "--csv", csv};
    const CliRun first = runCliProgram(args);
    QCOMPARE(first.exitCode, 0);
    QCOMPARE(first.out.count(QLatin1String(" pH 7.42 raw 742 temperature 25.00 coefficient 1.000\n")), 3);
    QVERIFY2(first.err.contains(QLatin1String("readings: 3, errors: 0, error rate: 0.0%")), qPrintable(first.err));
    QCOMPARE(runCliProgram(args).exitCode, 0);

    QStringList lines = csvLines(csv);
    QCOMPARE(lines.size(), 1 + 6 + 1); // header, two runs of three, nothing after the last CR LF
    QCOMPARE(lines.first(), kHeader);
    QVERIFY(lines.last().isEmpty());
    for (const QString &line : lines.mid(1, 6)) {
        QStringList fields;
        QVERIFY2(isRow(line, &fields), qPrintable(line));
        QCOMPARE(fields.mid(1).join(','), QStringLiteral("1,") + kSound);
    }

    // An empty file counts as new.
    QFile empty(dir.filePath("empty.csv"));
    QVERIFY(empty.open(QIODevice::WriteOnly));
    empty.close();
    QCOMPARE(runCliProgram({"--port", sim.link(), "watch", "--interval", "50", "--count", "1", "--csv", empty.fileName()}).exitCode, 0);
    QCOMPARE(csvLines(empty.fileName()).first(), kHeader);

    // Refused: an interval below 50 ms, and a log that cannot be written; nothing is sent.
    const int before = sim.received(7).size();
    QCOMPARE(runCliProgram({"--port", sim.link(), "watch", "--interval", "49"}).exitCode, 2);
    QCOMPARE(runCliProgram({"--port", sim.link(), "watch", "--csv", dir.filePath("no/such/dir.csv")}).exitCode, 2);
    QCOMPARE(runCliProgram({"--port", sim.link(), "read"}).exitCode, 0);
    QCOMPARE(sim.received(before + 1).size(), before + 1);
}

void tst_CliWatch::vanishingPortGivesOneErrorRowThenGoesOn() {
    QTemporaryDir dir;
    const QString link = dir.filePath("sensor");
    const QString csv = dir.filePath("log.csv");
    auto sim = std::make_unique<SimulatorProcess>();
    QVERIFY2(sim->start({}, link), qPrintable(sim->errorString()));

    QProcess watch;
    watch.start(QStringLiteral(QX_CLI_PATH),
                {"--port", link, "--timeout", "300", "watch", "--interval", "100", "--csv", csv});
    QVERIFY(watch.waitForStarted(10000));
    auto rows = [&] { return csvLines(csv).filter(QRegularExpression(QStringLiteral("^\\d"))); };
    QVERIFY(waitUntil([&] { return rows().size() >= 3; }, 20000));

    sim.reset(); // the sensor vanishes: its pseudo-terminal and the link go away
    QVERIFY(waitUntil([&] { return rows().last().contains(QLatin1String("port lost")); }, 20000));
    const int beforeReturn = rows().size();

    sim = std::make_unique<SimulatorProcess>();
    QVERIFY2(sim->start({}, link), qPrintable(sim->errorString()));
    QVERIFY(waitUntil([&] { return rows().size() >= beforeReturn + 3; }, 20000));

    ::kill(pid_t(watch.processId()), SIGINT); // Ctrl-C
    QVERIFY(watch.waitForFinished(10000));
    QCOMPARE(watch.exitStatus(), QProcess::NormalExit);
    QCOMPARE(watch.exitCode(), 0);
    const QString err = QString::fromUtf8(watch.readAllStandardError());

    const QStringList all = rows();
    int readings = 0, errors = 0, lost = 0, firstError = -1, lastError = -1;
    for (int i = 0; i < all.size(); ++i) {
        QStringList fields;
        QVERIFY2(isRow(all[i], &fields), qPrintable(all[i])); // no broken row
        if (fields[6].isEmpty()) {
            QCOMPARE(fields.mid(2).join(','), kSound);
            ++readings;
        } else {
            QCOMPARE(fields.mid(2, 4).join(','), QStringLiteral(",,,"));
            ++errors;
            lost += fields[6].startsWith(QLatin1String("port lost")) ? 1 : 0;
            lastError = i;
            firstError = firstError < 0 ? i : firstError;
        }
    }
    QCOMPARE(lost, 1);                  // one row for the vanished port, not one a second
    QVERIFY(firstError >= 3);           // readings before,
    QVERIFY(all.size() - lastError > 3); // and after it
    QVERIFY2(err.contains(QStringLiteral("readings: %1, errors: %2, error rate: ").arg(readings).arg(errors)),
             qPrintable(err));
}

void tst_CliWatch::reopenFollowsTheNameToItsNewDevice() {
    // COM4 is the link ports/COM4 beside the program. Its sensor goes away and the link now
    // leads to another one, as after a replug that gave the adapter another device.
    SimulatorProcess first, second;
    QVERIFY2(first.start(), qPrintable(first.errorString()));
    // Shown as pH 4.24 (the sensor's gain is 1.06).
    QVERIFY2(second.start({"--ph", "4.00"}), qPrintable(second.errorString()));
    QTemporaryDir dir;
    const QString program = dir.filePath("qx7305t-cli");
    QVERIFY(QFile::copy(QStringLiteral(QX_CLI_PATH), program));
    QVERIFY(QDir(dir.path()).mkdir("ports"));
    const QString com4 = dir.filePath("ports/COM4");
    QVERIFY(QFile::link(first.link(), com4));
    const QString csv = dir.filePath("log.csv");

    QProcess watch;
    watch.start(program, {"--port", "COM4", "--timeout", "300", "watch", "--interval", "100", "--csv", csv});
    QVERIFY(watch.waitForStarted(10000));
    auto rows = [&] { return csvLines(csv).filter(QRegularExpression(QStringLiteral("^\\d"))); };
    QVERIFY(waitUntil([&] { return rows().size() >= 2; }, 20000));

    const QString firstDevice = first.device();
    QVERIFY(QFile::remove(com4));
    QVERIFY(QFile::link(second.link(), com4));
    QVERIFY(first.stop());
    QVERIFY(waitUntil([&] { return rows().filter(QLatin1String(",4.24,")).size() >= 3; }, 20000));
    ::kill(pid_t(watch.processId()), SIGINT);
    QVERIFY(watch.waitForFinished(10000));
    QCOMPARE(watch.exitCode(), 0);
    const QString err = QString::fromUtf8(watch.readAllStandardError());
    QVERIFY2(err.contains(QStringLiteral("port COM4 is back (now %1)").arg(second.device())), qPrintable(err));

    // Readings of the first sensor, one row naming the device that was lost, then only the
    // second sensor's readings.
    const QStringList all = rows();
    const qsizetype lost = all.indexOf(QRegularExpression(QStringLiteral(".*,port lost.*")));
    QVERIFY2(lost >= 2, qPrintable(all.join('\n')));
    QVERIFY2(all[lost].contains(firstDevice), qPrintable(all[lost]));
    for (const QString &row : all.mid(0, lost))
        QVERIFY2(row.contains(QLatin1String(",7.42,")), qPrintable(row));
    const qsizetype back = all.indexOf(QRegularExpression(QStringLiteral(".*,4\\.24,.*")));
    QVERIFY(back > lost);
    for (const QString &row : all.mid(back))
        QVERIFY2(row.contains(QLatin1String(",4.24,")), qPrintable(row));
}

void tst_CliWatch::everyFailureOnANoisyLineIsAnErrorRow() {
    // 20% of replies corrupted and 15% dropped, no retries: each request is one row, and the
    // sensor's log says what became of each request. Every row is judged against its request's
    // fate, so what counts is the number of faulty rows, not of requests: with this seed 120
    // requests meet 17 corrupted and 14 dropped replies, where 500 at 5% each took four times as
    // long for about 25 of each (a drop costs the whole timeout).
    constexpr int kRequests = 120;
    SimulatorProcess sim;
    QVERIFY2(sim.start({"--corrupt", "0.20", "--drop", "0.15", "--seed", "7305"}),
             qPrintable(sim.errorString()));
    QTemporaryDir dir;
    const QString csv = dir.filePath("noisy.csv");
    // A dropped reply costs the whole timeout: 500 ms, far above a sound reply's time even on a
    // loaded machine.
    const CliRun run =
        runCliProgram({"--port", sim.link(), "--retries", "0", "--timeout", "500", "watch",
                       "--interval", "50", "--count", QString::number(kRequests), "--csv", csv},
                      {}, 240000);
    QCOMPARE(run.exitCode, 0);

    // Per request, in order: the reply sent soundly, corrupted, or dropped.
    enum Fate { Sound, Corrupted, Dropped };
    QList<Fate> fates;
    QStringList soundReplies;
    const QStringList log =
        sim.received(kRequests).isEmpty() ? QStringList() : sim.log().split('\n');
    for (const QString &line : log) {
        if (line.startsWith(QLatin1String("rx ")))
            fates << Sound;
        else if (line == QLatin1String("fault: reply dropped"))
            fates.last() = Dropped;
        else if (line == QLatin1String("fault: reply corrupted"))
            fates.last() = Corrupted;
        else if (line.startsWith(QLatin1String("tx ")) && fates.last() == Sound)
            soundReplies << line.mid(3);
    }
    QCOMPARE(fates.size(), kRequests);
    QVERIFY(fates.count(Corrupted) > 5 && fates.count(Dropped) > 5); // the faults did happen
    // Every sound reply carried the sensor's one record.
    QCOMPARE(soundReplies.count(QString::fromLatin1(hexOf(sensordefaults::kFiveRegistersReply))),
             soundReplies.size());

    const QStringList rows = csvLines(csv).mid(1, kRequests);
    QCOMPARE(csvLines(csv).size(), kRequests + 2);
    int readings = 0, late = 0;
    for (int i = 0; i < kRequests; ++i) {
        QStringList fields;
        QVERIFY2(isRow(rows[i], &fields), qPrintable(rows[i]));
        const QString where = QStringLiteral("row %1: %2").arg(i).arg(rows[i]);
        if (fields[6].isEmpty()) {
            // A reading is only ever a reply the sensor sent soundly, with its values.
            QVERIFY2(fates[i] == Sound, qPrintable(where));
            QCOMPARE(fields.mid(2).join(','), kSound);
            ++readings;
            continue;
        }
        QCOMPARE(fields.mid(2, 4).join(','), QStringLiteral(",,,"));
        if (fates[i] == Dropped)
            QVERIFY2(fields[6] == QLatin1String("timeout"), qPrintable(where));
        // A sound reply that came after the timeout on a loaded machine is a timeout row.
        if (fates[i] == Sound) {
            QVERIFY2(fields[6] == QLatin1String("timeout"), qPrintable(where));
            ++late;
        }
    }
    QVERIFY2(late <= 5, qPrintable(QStringLiteral("%1 sound replies timed out").arg(late)));
    QCOMPARE(readings, fates.count(Sound) - late);
    QVERIFY2(
        run.err.contains(
            QStringLiteral("readings: %1, errors: %2").arg(readings).arg(kRequests - readings)),
        qPrintable(run.err));
}

QTEST_GUILESS_MAIN(tst_CliWatch)
#include "tst_cliwatch.moc"
