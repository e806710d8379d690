// Where comm.set is read and saved when the program's folder is, or is not, the user's to write:
// an installed program keeps its settings in the user's configuration folder, a program in a
// writable folder of its own keeps them beside itself. The cases without a writable folder run
// as user nobody, whom permissions stop as they stop an operator. An installed program never
// uses its own folder, even as root, who may write there.
#include "app/frmMain.h"
#include "serial/CommControl.h"
#include "settings/SettingsFolder.h"
#include "tests/faults/ChildRun.h"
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

const QByteArray kBeside("4,9600\r\n");
const QByteArray kSaved("5,19200\r\n");
const QFileDevice::Permissions kReadOnlyFile =
    QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther;

QByteArray contentOf(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList entriesOf(const QString &dir) {
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

bool writeFile(const QString &path, const QByteArray &bytes) {
    QFile file(path);
    return QDir().mkpath(QFileInfo(path).absolutePath()) && file.open(QIODevice::WriteOnly) &&
           file.write(bytes) == bytes.size();
}

} // namespace

class TstSettingsFolder : public QObject {
    Q_OBJECT
private slots:
    void saveAndRestart_data();
    void saveAndRestart();
    void installedProgramIsToldApart_data();
    void installedProgramIsToldApart();
    void installedWindowLeavesItsFolderAlone();
};

void TstSettingsFolder::saveAndRestart_data() {
    QTest::addColumn<bool>("folderWritable");   // the program's folder takes new files
    QTest::addColumn<bool>("commSetWritable");  // the comm.set beside the program
    QTest::addColumn<bool>("userFolderExists"); // with the COM5 link in it; else beside the program
    QTest::addColumn<bool>("savedInUserFolder");

    QTest::newRow("writable folder of its own") << true << true << true << false;
    QTest::newRow("read-only folder, writable comm.set") << false << true << false << false;
    QTest::newRow("read-only folder and comm.set, no user folder yet")
        << false << false << false << true;
    QTest::newRow("read-only folder and comm.set, ports in user folder")
        << false << false << true << true;
}

// Start-up reads 4,9600 beside the program; the user saves COM5 at 19200; the next start must
// read 5,19200 from where the save put it, and the other place must be as it was.
void TstSettingsFolder::saveAndRestart() {
    QFETCH(bool, folderWritable);
    QFETCH(bool, commSetWritable);
    QFETCH(bool, userFolderExists);
    QFETCH(bool, savedInUserFolder);
    if (geteuid() == 0) {
        QX_RUN_IN_CHILD(ChildKind::Nobody);
        return;
    }

    ProgramAndUserFolders folders;
    QVERIFY(folders.isValid());
    const QString programDir = folders.programDir();
    const QString userDir = folders.userDir();
    const QString userCommSet = folders.userCommSet();

    WindowBench bench(programDir);
    QVERIFY(bench.writeCommSet(kBeside));
    QVERIFY2(bench.linkPty(4), "no pseudo-terminal for COM4");
    if (userFolderExists) {
        // COM5 is linked only in the user's folder: an installed program finds it there.
        PtyPair &pty = bench.newPty();
        QVERIFY2(pty.isOpen(), "no pseudo-terminal for COM5");
        QVERIFY(QDir().mkpath(userDir + QStringLiteral("/ports")));
        QVERIFY(QFile::link(pty.slaveName(), userDir + QStringLiteral("/ports/COM5")));
        if (folderWritable) {
            // A comm.set left there must not win over the one beside the program.
            QFile stale(userCommSet);
            QVERIFY(stale.open(QIODevice::WriteOnly) && stale.write("6,4800\r\n") == 8);
        }
    } else {
        QVERIFY2(bench.linkPty(5), "no pseudo-terminal for COM5");
    }
    const QByteArray userBefore = contentOf(userCommSet);
    if (!commSetWritable)
        QVERIFY(QFile::setPermissions(bench.commSetPath(), kReadOnlyFile));
    if (!folderWritable)
        QVERIFY(folders.protectProgramDir());
    const QStringList entriesBefore = entriesOf(programDir);

    frmMain &w = bench.start();
    QCOMPARE(w.Combo1->currentText(), QStringLiteral("COM4"));
    QCOMPARE(w.Combo2->currentText(), QStringLiteral("9600"));
    QVERIFY(w.MSComm1().PortOpen());
    pickEntry(w.Combo1, w.Combo1->findText(QStringLiteral("COM5")));
    pickEntry(w.Combo2, w.Combo2->findText(QStringLiteral("19200")));
    QTest::mouseClick(w.cmdCom, Qt::LeftButton);
    QCOMPARE(bench.messages.texts(), QStringList{QStringLiteral("串口设置保存成功")});
    QVERIFY(w.MSComm1().PortOpen());

    if (savedInUserFolder) {
        QCOMPARE(contentOf(userCommSet), kSaved);
        QCOMPARE(bench.commSet(), kBeside);
    } else {
        QCOMPARE(bench.commSet(), kSaved);
        QCOMPARE(contentOf(userCommSet), userBefore);
        QCOMPARE(QFileInfo::exists(userDir), userFolderExists);
    }
    // No temporary file of the save is left beside the program.
    QCOMPARE(entriesOf(programDir), entriesBefore);

    frmMain &again = bench.start();
    QCOMPARE(again.Combo1->currentText(), QStringLiteral("COM5"));
    QCOMPARE(again.Combo2->currentText(), QStringLiteral("19200"));
    QCOMPARE(again.state().CommRate, std::int16_t(19200));
    QVERIFY(again.MSComm1().PortOpen());
}

void TstSettingsFolder::installedProgramIsToldApart_data() {
    QTest::addColumn<QString>("systemFolder"); // empty: <temporary prefix>/bin
    QTest::addColumn<bool>("marker");          // the install rules' marker beside it
    QTest::addColumn<bool>("installed");

    QTest::newRow("/usr/bin") << "/usr/bin" << false << true;
    QTest::newRow("/bin, on merged /usr a link to /usr/bin") << "/bin" << false << true;
    QTest::newRow("/usr/local/bin") << "/usr/local/bin" << false << true;
    QTest::newRow("prefix of cmake --install or the unpacked package") << "" << true << true;
    QTest::newRow("build folder, no marker") << "" << false << false;
}

// Only paths are asked for: nothing is written to the system's folders, whoever runs the test.
void TstSettingsFolder::installedProgramIsToldApart() {
    QFETCH(QString, systemFolder);
    QFETCH(bool, marker);
    QFETCH(bool, installed);
    QTemporaryDir base;
    QVERIFY(base.isValid());
    QString programDir = systemFolder;
    if (programDir.isEmpty()) {
        programDir = base.filePath(QStringLiteral("prefix/bin"));
        QVERIFY(QDir().mkpath(programDir));
        QVERIFY(writeFile(programDir + QStringLiteral("/comm.set"), kBeside));
    } else if (!QFileInfo(programDir).isDir()) {
        QSKIP("no such folder on this system");
    }
    if (marker) {
        const QString path = installMarkerPath(programDir);
        if (path.isEmpty())
            QSKIP("this build places no install marker");
        QVERIFY(path.startsWith(base.path()));
        QVERIFY(writeFile(path, "installed\n"));
    }
    const QString userDir = base.filePath(QStringLiteral("user/qx7305t-tool"));
    const QString systemDir = base.filePath(QStringLiteral("xdg/qx7305t-tool"));
    const SettingsFolder folder(programDir, userDir, {systemDir});
    if (!installed) {
        // A folder of its own that it may write: comm.set and ports/ beside the program.
        QCOMPARE(folder.savePath(), programDir + QStringLiteral("/comm.set"));
        QCOMPARE(folder.readPath(), programDir + QStringLiteral("/comm.set"));
        QCOMPARE(folder.portLinkDirs(), (QStringList{programDir, userDir}));
        QVERIFY(!folder.installed());
        return;
    }
    QCOMPARE(folder.savePath(), userDir + QStringLiteral("/comm.set"));
    QVERIFY(!folder.besideProgram());
    QVERIFY(folder.installed());
    QCOMPARE(folder.portLinkDirs(), (QStringList{userDir, systemDir}));
    // With nothing saved the defaults apply, then the system-wide file, then the user's own.
    QCOMPARE(folder.readPath(), userDir + QStringLiteral("/comm.set"));
    QVERIFY(writeFile(systemDir + QStringLiteral("/comm.set"), kBeside));
    QCOMPARE(folder.readPath(), systemDir + QStringLiteral("/comm.set"));
    QVERIFY(writeFile(userDir + QStringLiteral("/comm.set"), kSaved));
    QCOMPARE(folder.readPath(), userDir + QStringLiteral("/comm.set"));
    // No user's folder (no home): a save has nowhere to go rather than beside the program.
    const SettingsFolder homeless(programDir, QString(), {systemDir});
    QVERIFY(homeless.savePath().isEmpty());
    SaveFailure failure = SaveFailure::None;
    QVERIFY(homeless.prepareSavePath(&failure).isEmpty());
    QCOMPARE(failure, SaveFailure::CannotWrite);
}

// An installed window in a folder it may write, as root in /usr/bin: a comm.set and a ports/
// link left beside it (by an older version run through sudo) are ignored; start-up reads the
// system-wide default, the save goes to the user's folder and the program's folder stays as it
// was.
void TstSettingsFolder::installedWindowLeavesItsFolderAlone() {
    QTemporaryDir base;
    QVERIFY(base.isValid());
    const QString programDir = base.filePath(QStringLiteral("prefix/bin"));
    QVERIFY(QDir().mkpath(programDir));
    const QString marker = installMarkerPath(programDir);
    if (marker.isEmpty())
        QSKIP("this build places no install marker");
    QVERIFY(writeFile(marker, "installed\n"));
    const QString configHome = base.filePath(QStringLiteral("config"));
    const QString userDir = configHome + QStringLiteral("/qx7305t-tool");
    const QString systemDir = base.filePath(QStringLiteral("xdg/qx7305t-tool"));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(configHome));
    qputenv("XDG_CONFIG_DIRS", QFile::encodeName(base.filePath(QStringLiteral("xdg"))));

    WindowBench bench(programDir);
    QVERIFY(bench.writeCommSet("6,4800\r\n"));
    QVERIFY(QDir(programDir).mkdir(QStringLiteral("ports")));
    QVERIFY(QFile::link(QStringLiteral("/nonexistent/tty"), programDir + QStringLiteral("/ports/COM4")));
    QVERIFY(writeFile(systemDir + QStringLiteral("/comm.set"), kBeside));
    QVERIFY(QDir().mkpath(userDir + QStringLiteral("/ports")));
    for (int port : {4, 5}) {
        PtyPair &pty = bench.newPty();
        QVERIFY2(pty.isOpen(), "no pseudo-terminal");
        QVERIFY(QFile::link(pty.slaveName(), userDir + QStringLiteral("/ports/COM%1").arg(port)));
    }
    const QStringList entriesBefore = entriesOf(programDir);

    frmMain &w = bench.start();
    QCOMPARE(w.Combo1->currentText(), QStringLiteral("COM4"));
    QCOMPARE(w.Combo2->currentText(), QStringLiteral("9600"));
    QVERIFY(w.MSComm1().PortOpen());
    pickEntry(w.Combo1, w.Combo1->findText(QStringLiteral("COM5")));
    pickEntry(w.Combo2, w.Combo2->findText(QStringLiteral("19200")));
    QTest::mouseClick(w.cmdCom, Qt::LeftButton);
    QCOMPARE(bench.messages.texts(), QStringList{QStringLiteral("串口设置保存成功")});

    QCOMPARE(contentOf(userDir + QStringLiteral("/comm.set")), kSaved);
    QCOMPARE(bench.commSet(), QByteArray("6,4800\r\n"));
    QCOMPARE(entriesOf(programDir), entriesBefore);
    QCOMPARE(contentOf(systemDir + QStringLiteral("/comm.set")), kBeside);

    frmMain &again = bench.start();
    QCOMPARE(again.Combo1->currentText(), QStringLiteral("COM5"));
    QCOMPARE(again.Combo2->currentText(), QStringLiteral("19200"));
    QVERIFY(again.MSComm1().PortOpen());
}

QTEST_MAIN(TstSettingsFolder)
#include "tst_settingsfolder.moc"
