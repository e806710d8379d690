// The child that runs a test as user nobody: it must run wherever the build is, a clone in
// root's home (mode 0700) included, and a child that could not start must say why.
#include "tests/faults/ChildRun.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <pwd.h>
#include <unistd.h>

namespace {

// An environment variable set for one scope.
class EnvironmentVariable {
public:
    EnvironmentVariable(const char *name, const QByteArray &value)
        : m_name(name), m_had(qEnvironmentVariableIsSet(name)), m_old(qgetenv(name)) {
        qputenv(name, value);
    }
    ~EnvironmentVariable() {
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }

private:
    const char *m_name;
    bool m_had;
    QByteArray m_old;
};

} // namespace

class TstChildRun : public QObject {
    Q_OBJECT
private slots:
    void runsAsNobody();
    void runsFromAFolderNobodyCannotEnter();
    void childThatCannotStartSaysSo();
};

void TstChildRun::runsAsNobody() {
    if (geteuid() == 0) {
        QX_RUN_IN_CHILD(ChildKind::Nobody);
        return;
    }
    if (!isChild(ChildKind::Nobody))
        QSKIP("only root can become user nobody");
    const passwd *nobody = getpwnam("nobody");
    QVERIFY(nobody);
    QCOMPARE(geteuid(), nobody->pw_uid);
}

// This test program copied into a folder only root may enter, and run from there.
void TstChildRun::runsFromAFolderNobodyCannotEnter() {
    if (geteuid() != 0)
        QSKIP("only root can become user nobody");
    QTemporaryDir privateFolder;
    QVERIFY(privateFolder.isValid());
    QVERIFY(QFile::setPermissions(privateFolder.path(), QFileDevice::ReadOwner |
                                                            QFileDevice::WriteOwner |
                                                            QFileDevice::ExeOwner));
    const QString copy = privateFolder.filePath(QStringLiteral("tst_childrun"));
    QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), copy));

    QProcess run;
    run.setProcessChannelMode(QProcess::MergedChannels);
    run.start(copy, {QStringLiteral("runsAsNobody")});
    QVERIFY(run.waitForFinished(60000));
    const QString output = QString::fromLocal8Bit(run.readAll());
    QVERIFY2(run.exitStatus() == QProcess::NormalExit && run.exitCode() == 0, qPrintable(output));
    QVERIFY2(output.contains(QLatin1String("PASS   : TstChildRun::runsAsNobody()")),
             qPrintable(output));
}

// The child's copy goes into the temporary folder; one that user nobody cannot enter stops it.
void TstChildRun::childThatCannotStartSaysSo() {
    if (isChild(ChildKind::Nobody))
        QFAIL("the child started from a folder user nobody cannot enter");
    if (geteuid() != 0)
        QSKIP("only root can become user nobody");
    QTemporaryDir privateTemp;
    QVERIFY(privateTemp.isValid());
    QVERIFY(QFile::setPermissions(privateTemp.path(), QFileDevice::ReadOwner |
                                                          QFileDevice::WriteOwner |
                                                          QFileDevice::ExeOwner));
    const EnvironmentVariable tmpdir("TMPDIR", QFile::encodeName(privateTemp.path()));
    const ChildResult child = runCurrentTestInChild(ChildKind::Nobody);
    QCOMPARE(child.outcome, ChildResult::Failed);
    QVERIFY2(child.detail.contains(QLatin1String("could not start")), qPrintable(child.detail));
    QVERIFY2(child.detail.contains(QLatin1String("nobody")), qPrintable(child.detail));
}

QTEST_GUILESS_MAIN(TstChildRun)
#include "tst_childrun.moc"
