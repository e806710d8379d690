// Hand-edited, damaged or unreachable settings files: start-up must come up in its documented
// state, and a save that cannot write must leave the previous comm.set whole and say so.
#include "app/frmMain.h"
#include "serial/CommControl.h"
#include "tests/faults/ChildRun.h"
#include "tests/faults/TinyTmpfs.h"
#include "tests/support/LatinLetters.h"
#include "tests/support/ProgramAndUserFolders.h"
#include "tests/support/WindowBench.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

namespace {

const QByteArray kPrevious("4,9600\r\n");

} // namespace

class TstSettingsFaults : public QObject {
    Q_OBJECT
private slots:
    void startUpWithBadFile_data();
    void startUpWithBadFile();
    void saveThatCannotWriteKeepsPreviousFile_data();
    void saveThatCannotWriteKeepsPreviousFile();
};

void TstSettingsFaults::startUpWithBadFile_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<bool>("unreadable"); // mode 000, as the operator (not root) meets it
    QTest::addColumn<int>("commNum");

    // The rest (empty, binary, one number, past 16 bits, a directory) is in tests/app.
    QTest::newRow("negative port") << QByteArray("-4,9600\r\n") << false << -4;
    QTest::newRow("rate past 16 bits") << QByteArray("4,70000\r\n") << false << 0;
    QTest::newRow("port past 15 bits") << QByteArray("40000,9600\r\n") << false << 0;
    QTest::newRow("negative rate") << QByteArray("4,-9600\r\n") << false << 0;
    QTest::newRow("10 MB after a good line")
        << QByteArray("4,9600\r\n") + QByteArray(10 * 1024 * 1024, '\n') << false << 0;
    QTest::newRow("unreadable") << kPrevious << true << 0;
}

void TstSettingsFaults::startUpWithBadFile() {
    QFETCH(QByteArray, file);
    QFETCH(bool, unreadable);
    QFETCH(int, commNum);
    if (unreadable && geteuid() == 0) {
        QX_RUN_IN_CHILD(ChildKind::Nobody);
        return;
    }

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    WindowBench bench(dir.path());
    // A misread 4 would open this port.
    QVERIFY2(bench.linkPty(4), "no pseudo-terminal for COM4");
    QVERIFY(bench.writeCommSet(file));
    if (unreadable)
        QVERIFY(QFile::setPermissions(bench.commSetPath(), QFileDevice::Permissions()));

    bench.start();
    QCOMPARE(differencesFromDefaultStart(bench, commNum), QString());
    // Start-up only reads.
    if (unreadable)
        QVERIFY(QFile::setPermissions(bench.commSetPath(), QFileDevice::ReadOwner));
    QCOMPARE(bench.commSet().size(), file.size());
    QVERIFY(bench.commSet() == file);
}

void TstSettingsFaults::saveThatCannotWriteKeepsPreviousFile_data() {
    QTest::addColumn<bool>("fullDisk"); // else nowhere to write: program folder, comm.set and
                                        // the user's configuration folder all read-only
    QTest::addColumn<QString>("reason");

    QTest::newRow("full disk") << true << QStringLiteral("磁盘空间不足");
    QTest::newRow("read-only program directory, comm.set and user folder")
        << false << QStringLiteral("没有写入权限");
}

// The user picks COM5 at 19200 and saves; comm.set cannot be written, so "4,9600" must stay.
void TstSettingsFaults::saveThatCannotWriteKeepsPreviousFile() {
    QFETCH(bool, fullDisk);
    QFETCH(QString, reason);
    if (fullDisk && !isChild(ChildKind::PrivateMounts)) {
        QX_RUN_IN_CHILD(ChildKind::PrivateMounts);
        return;
    }
    if (!fullDisk && geteuid() == 0) {
        QX_RUN_IN_CHILD(ChildKind::Nobody);
        return;
    }

    ProgramAndUserFolders folders;
    QVERIFY(folders.isValid());
    const QString programDir = folders.programDir();
    std::unique_ptr<TinyTmpfs> disk;
    if (fullDisk) {
        disk = std::make_unique<TinyTmpfs>(programDir);
        if (!disk->isMounted())
            QSKIP(qPrintable(QStringLiteral("cannot mount a tmpfs here: ") + disk->errorString()));
    }

    WindowBench bench(programDir);
    QVERIFY(bench.writeCommSet(kPrevious));
    QVERIFY2(bench.linkPty(4) && bench.linkPty(5), "no pseudo-terminals for COM4 and COM5");
    const QString filler = QDir(programDir).filePath(QStringLiteral("filler"));
    if (fullDisk) {
        QVERIFY(fillUp(filler));
        QFile probe(QDir(programDir).filePath(QStringLiteral("probe")));
        QVERIFY(probe.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        QCOMPARE(probe.write("x", 1), qint64(-1)); // not even one byte fits
        probe.close();
        QVERIFY(probe.remove());
    } else {
        // The user's configuration folder cannot be made either.
        QVERIFY(QDir().mkdir(folders.configHome()));
        QVERIFY(QFile::setPermissions(folders.configHome(), ProgramAndUserFolders::kReadOnlyDir));
        QVERIFY(QFile::setPermissions(bench.commSetPath(), QFileDevice::ReadOwner));
        QVERIFY(folders.protectProgramDir());
    }
    const QStringList entriesBefore =
        QDir(programDir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);

    frmMain &w = bench.start();
    QVERIFY(w.MSComm1().PortOpen());
    pickEntry(w.Combo1, 4);
    pickEntry(w.Combo2, w.Combo2->findText(QStringLiteral("19200")));
    QTest::mouseClick(w.cmdCom, Qt::LeftButton);

    QCOMPARE(bench.messages.messages().size(), 1);
    const MessageBoxRequest message = bench.messages.messages().first();
    QCOMPARE(message.text, QStringLiteral("串口设置保存失败：") + reason);
    QCOMPARE(firstWithLatinLetter(bench.messages.texts()), QString());
    QCOMPARE(message.title, QStringLiteral("系统信息"));
    QCOMPARE(message.icon, MessageIcon::Warning);
    QCOMPARE(bench.commSet(), kPrevious);
    // No temporary file of the failed save is left beside it.
    QCOMPARE(QDir(programDir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             entriesBefore);
    // The port opened all the same, at the chosen rate: only the file is behind.
    QVERIFY(w.MSComm1().PortOpen());
    QCOMPARE(w.MSComm1().Settings(), QStringLiteral("19200,N,8,1"));

    // Room again: the same save now goes through.
    bench.messages.clear();
    if (fullDisk)
        QVERIFY(QFile::remove(filler));
    else // comm.set writable again: rewritten in place, though the folder stays read-only
        QVERIFY(QFile::setPermissions(bench.commSetPath(),
                                      QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    QTest::mouseClick(w.cmdCom, Qt::LeftButton);
    QCOMPARE(bench.messages.texts(), QStringList{QStringLiteral("串口设置保存成功")});
    QCOMPARE(bench.commSet(), QByteArray("5,19200\r\n"));
}

QTEST_MAIN(TstSettingsFaults)
#include "tst_settingsfaults.moc"
