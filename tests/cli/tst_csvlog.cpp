// The CSV log where a file system or a target says no: a full disk in the middle of a row, and
// targets that are not regular files (/dev/null, a pipe, a FIFO with and without a reader).
#include "cli/CsvLog.h"
#include "tests/cli/CliHarness.h"
#include "tests/faults/ChildRun.h"
#include "tests/faults/TinyTmpfs.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

class TstCsvLog : public QObject {
    Q_OBJECT
private slots:
    void fullDiskLeavesOnlyWholeRows();
    void watchOnAFullDiskKeepsTheReadingsSoFar();
    void targetThatIsNotAFile_data();
    void targetThatIsNotAFile();
    void fifoWithoutReaderIsRefusedBeforeThePort();
};

namespace {

const QStringList kHeader{"timestamp", "address", "ph", "raw", "temperature", "coefficient", "error"};

QStringList row(int n) {
    return {QStringLiteral("2024-05-01T10:00:%1.000+02:00").arg(n % 60, 2, 10, QLatin1Char('0')),
            "1", "7.42", "742", "25.00", "1.000", n % 3 ? QString() : QStringLiteral("timeout, no reply")};
}

QByteArray line(const QStringList &fields) {
    QStringList quoted;
    for (const QString &f : fields)
        quoted << cli::csvField(f);
    return quoted.join(',').toUtf8() + "\r\n";
}

QByteArray contentOf(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

QString systemText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// Everything a non-blocking descriptor holds now.
QByteArray drain(int fd) {
    QByteArray all;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
        all.append(buffer, n);
    return all;
}

} // namespace

// The disk fills up in the middle of a row: that row goes, the rows before stay byte for byte,
// the reason is the system's, and once there is room again the next row starts a record of its
// own.
void TstCsvLog::fullDiskLeavesOnlyWholeRows() {
    if (!isChild(ChildKind::PrivateMounts)) {
        QX_RUN_IN_CHILD(ChildKind::PrivateMounts);
        return;
    }
    QTemporaryDir base;
    QVERIFY(base.isValid());
    TinyTmpfs disk(base.path());
    if (!disk.isMounted())
        QSKIP(qPrintable(QStringLiteral("cannot mount a tmpfs here: ") + disk.errorString()));
    const QString path = base.filePath(QStringLiteral("log.csv"));
    const QString filler = base.filePath(QStringLiteral("filler"));

    cli::CsvLog log;
    QString error;
    QVERIFY2(log.open(path, kHeader, &error), qPrintable(error));
    QVERIFY(fillUp(filler));
    // The log's first block has room for some rows; the row that crosses into the next one
    // meets the full disk part way.
    QByteArray expected = line(kHeader);
    int n = 0;
    for (; n < 1000; ++n) {
        if (!log.append(row(n), &error))
            break;
        expected += line(row(n));
    }
    QVERIFY2(n > 0 && n < 1000, qPrintable(QStringLiteral("%1 rows written").arg(n)));
    QCOMPARE(error, path + QStringLiteral(": ") + systemText(ENOSPC));
    QCOMPARE(contentOf(path), expected);

    QVERIFY(QFile::remove(filler));
    QVERIFY2(log.append(row(n), &error), qPrintable(error));
    QCOMPARE(contentOf(path), expected + line(row(n)));
}

// The whole program: watch stops at the first row the disk refuses, with exit 1, the system's
// reason and every earlier row whole in the file.
void TstCsvLog::watchOnAFullDiskKeepsTheReadingsSoFar() {
    if (!isChild(ChildKind::PrivateMounts)) {
        QX_RUN_IN_CHILD(ChildKind::PrivateMounts);
        return;
    }
    QTemporaryDir base;
    QVERIFY(base.isValid());
    TinyTmpfs disk(base.path());
    if (!disk.isMounted())
        QSKIP(qPrintable(QStringLiteral("cannot mount a tmpfs here: ") + disk.errorString()));
    SimulatorProcess sim;
    QVERIFY2(sim.start(), qPrintable(sim.errorString()));

    // A log from earlier runs that nearly fills its first block, then a disk with no block left.
    const QString path = base.filePath(QStringLiteral("log.csv"));
    QByteArray earlier = line(kHeader);
    for (int n = 0; earlier.size() < 4096 - 200; ++n)
        earlier += line(row(n));
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QCOMPARE(f.write(earlier), qint64(earlier.size()));
    }
    QVERIFY(fillUp(base.filePath(QStringLiteral("filler"))));

    qputenv("LC_ALL", "C");
    const CliRun run = runCliProgram(
        {"--port", sim.link(), "watch", "--interval", "50", "--count", "100", "--csv", path}, {}, 20000);
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains(path + QStringLiteral(": No space left on device")), qPrintable(run.err));

    const QByteArray content = contentOf(path);
    QVERIFY(content.startsWith(earlier));
    QVERIFY2(content.endsWith("\r\n"), content.right(80).constData());
    const QList<QByteArray> added = content.mid(earlier.size()).chopped(2).split('\n');
    QVERIFY(!added.isEmpty());
    for (const QByteArray &record : added) {
        QCOMPARE(record.count(','), 6);
        QVERIFY(record.contains(",1,7.42,742,25.00,1.000,"));
    }
    // The refused row was shown, not logged; the summary counts it.
    QCOMPARE(run.out.count('\n'), added.size() + 1);
    QVERIFY2(run.err.contains(QStringLiteral("readings: %1, errors: 0").arg(added.size() + 1)),
             qPrintable(run.err));
}

void TstCsvLog::targetThatIsNotAFile_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("/dev/null") << "null";
    QTest::newRow("pipe with a reader") << "pipe";
    QTest::newRow("FIFO with a reader") << "fifo";
}

// Nothing to seek, size or sync: the header and the rows go out as they are.
void TstCsvLog::targetThatIsNotAFile() {
    QFETCH(QString, kind);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QString path = QStringLiteral("/dev/null");
    int reader = -1;
    int writer = -1;
    if (kind == QLatin1String("pipe")) {
        int ends[2];
        QVERIFY(::pipe2(ends, O_NONBLOCK | O_CLOEXEC) == 0);
        reader = ends[0];
        writer = ends[1];
        path = QStringLiteral("/dev/fd/%1").arg(writer);
    } else if (kind == QLatin1String("fifo")) {
        path = dir.filePath(QStringLiteral("fifo"));
        QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
        reader = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        QVERIFY(reader >= 0);
    }
    const auto closeEnds = qScopeGuard([&] {
        for (const int fd : {reader, writer})
            if (fd >= 0)
                ::close(fd);
    });

    {
        cli::CsvLog log;
        QString error;
        QVERIFY2(log.open(path, kHeader, &error), qPrintable(error));
        QVERIFY2(log.append(row(1), &error), qPrintable(error));
        QVERIFY2(log.append(row(3), &error), qPrintable(error));
    }
    if (reader >= 0)
        QCOMPARE(drain(reader), line(kHeader) + line(row(1)) + line(row(3)));
}

// Opening a FIFO for writing waits for a reader; with none the program refuses at once and says
// why, before it goes near the port.
void TstCsvLog::fifoWithoutReaderIsRefusedBeforeThePort() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString fifo = dir.filePath(QStringLiteral("fifo"));
    QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
    const CliRun run = runCliProgram(
        {"--port", dir.filePath(QStringLiteral("no-such-port")), "watch", "--csv", fifo}, {}, 5000);
    QVERIFY2(run.finished, "watch waited for a reader of the FIFO");
    QCOMPARE(run.exitCode, 2);
    QVERIFY2(run.err.contains(fifo + QStringLiteral(": a FIFO that no process reads")), qPrintable(run.err));
    QVERIFY2(!run.err.contains(QLatin1String("cannot open the port")), qPrintable(run.err));
}

QTEST_GUILESS_MAIN(TstCsvLog)
#include "tst_csvlog.moc"
