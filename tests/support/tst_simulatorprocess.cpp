// The virtual sensor a test starts ends with that test, even when the test dies without running
// its destructors (a crash, a sanitizer's abort, CTest's timeout): an orphaned sensor would serve
// on after the suite. The test runs itself again as a child that starts a sensor and dies at once.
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

} // namespace

class TstSimulatorProcess : public QObject {
    Q_OBJECT
private slots:
    void sensorEndsWithTheTestThatStartedIt_data();
    void sensorEndsWithTheTestThatStartedIt();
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
        SimulatorProcess sim(SimulatorProcess::Log::ToTestOutput);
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

QTEST_GUILESS_MAIN(TstSimulatorProcess)
#include "tst_simulatorprocess.moc"
