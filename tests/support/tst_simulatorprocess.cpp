// The virtual sensor a test starts ends with that test, even when the test dies without running
// its destructors (a crash, a sanitizer's abort, CTest's timeout): an orphaned sensor would serve
// on after the suite. The test runs itself again as a child that starts a sensor and dies at once.
// Its log counts the frames on the line, whether read through a pipe or, for the benchmarks, a
// file.
#include "tests/support/SimulatorProcess.h"
#include "tests/support/WaitUntil.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

constexpr char kChildLink[] = "QX_SENSOR_CHILD_LINK";

// Gone, or a zombie that only waits for its new parent to reap it.
bool processEnded(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray line = stat.readAll();
    const int afterName = line.lastIndexOf(')');
    return afterName >= 0 && line.mid(afterName + 2, 1) == "Z";
}

// Up to n bytes from fd, within timeoutMs.
QByteArray readUpTo(int fd, int n, int timeoutMs) {
    QByteArray bytes;
    const QDeadlineTimer deadline(timeoutMs);
    while (bytes.size() < n && !deadline.hasExpired()) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, int(deadline.remainingTime())) <= 0)
            continue;
        char buffer[64];
        const ssize_t got = ::read(fd, buffer, qMin<qsizetype>(sizeof buffer, n - bytes.size()));
        if (got > 0)
            bytes.append(buffer, got);
    }
    return bytes;
}

} // namespace

Q_DECLARE_METATYPE(SimulatorProcess::Log)

class TstSimulatorProcess : public QObject {
    Q_OBJECT
private slots:
    void sensorEndsWithTheTestThatStartedIt_data();
    void sensorEndsWithTheTestThatStartedIt();
    void logCountsFramesOnTheLine_data();
    void logCountsFramesOnTheLine();
};

void TstSimulatorProcess::sensorEndsWithTheTestThatStartedIt_data() {
    QTest::addColumn<int>("death"); // how the child test ends: 0 for _exit, else a signal
    QTest::newRow("exits without destructors") << 0;
    QTest::newRow("killed") << int(SIGKILL);
}

void TstSimulatorProcess::sensorEndsWithTheTestThatStartedIt() {
    QFETCH(int, death);
    const QString childLink = qEnvironmentVariable(kChildLink);
    if (!childLink.isEmpty()) {
        SimulatorProcess sim(SimulatorProcess::Log::Forwarded);
        if (!sim.start({}, childLink)) {
            std::printf("failed %s\n", qPrintable(sim.errorString()));
            std::fflush(stdout);
            _exit(1);
        }
        std::printf("sensor %lld\n", static_cast<long long>(sim.process().processId()));
        std::fflush(stdout);
        if (death != 0)
            ::raise(death);
        _exit(0);
    }

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString link = dir.filePath(QStringLiteral("sensor"));
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kChildLink), link);
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("sensorEndsWithTheTestThatStartedIt:") +
                 QString::fromLatin1(QTest::currentDataTag())});
    QVERIFY(child.waitForFinished(20000));
    const QString out = QString::fromLocal8Bit(child.readAllStandardOutput());
    const QRegularExpressionMatch started =
        QRegularExpression(QStringLiteral("^sensor (\\d+)$"), QRegularExpression::MultilineOption)
            .match(out);
    QVERIFY2(started.hasMatch(), qPrintable(out));
    const qint64 pid = started.captured(1).toLongLong();
    // Should the sensor outlive the check, it is stopped here, not left to the machine.
    const auto stopOrphan = qScopeGuard([pid] {
        if (!processEnded(pid))
            ::kill(pid_t(pid), SIGKILL);
    });
    QVERIFY2(waitUntil([pid] { return processEnded(pid); }, 3000),
             "the sensor outlived the test that started it");
    // It was asked to end (SIGTERM), not killed, so it took its link away.
    QVERIFY(waitUntil([&] { return !QFileInfo(link).isSymLink(); }, 3000));
}

void TstSimulatorProcess::logCountsFramesOnTheLine_data() {
    QTest::addColumn<SimulatorProcess::Log>("log");
    QTest::newRow("through a pipe") << SimulatorProcess::Log::Frames;
    QTest::newRow("in a file") << SimulatorProcess::Log::FramesInFile;
}

// Two queries answered and one for another station left unanswered; the counts are read after
// the sensor stopped, as the benchmarks read them.
void TstSimulatorProcess::logCountsFramesOnTheLine() {
    QFETCH(SimulatorProcess::Log, log);
    SimulatorProcess sim(log);
    QVERIFY2(sim.start(), qPrintable(sim.errorString()));
    const int line = ::open(QFile::encodeName(sim.link()).constData(), O_RDWR | O_NOCTTY);
    QVERIFY2(line >= 0, strerror(errno));
    const auto closeLine = qScopeGuard([line] { ::close(line); });

    const QByteArray twoRegisters = QByteArray::fromHex("010300000002C40B");
    const QByteArray otherStation = QByteArray::fromHex("020300000002C438");
    const QByteArray coefficient = QByteArray::fromHex("010300040001C5CB");
    for (const QByteArray &request : {twoRegisters, otherStation, coefficient}) {
        QCOMPARE(::write(line, request.constData(), size_t(request.size())),
                 ssize_t(request.size()));
        // Station 2 gets no reply, so for it the wait only bounds the silence.
        const QByteArray reply = readUpTo(line, request == coefficient ? 7 : 9, 2000);
        QCOMPARE(reply.isEmpty(), request == otherStation);
        QThread::msleep(20); // a silence between frames
    }
    QVERIFY2(sim.stop(), qPrintable(sim.errorString()));

    const SimulatorProcess::FrameCounts counts = sim.frameCounts();
    QCOMPARE(counts.requests, 3);
    QCOMPARE(counts.replies, 2);
    QCOMPARE(counts.firstRequest, QStringLiteral("01 03 00 00 00 02 C4 0B"));
    QCOMPARE(sim.received(3, 0).value(2), QStringLiteral("01 03 00 04 00 01 C5 CB"));
}

QTEST_GUILESS_MAIN(TstSimulatorProcess)
#include "tst_simulatorprocess.moc"
