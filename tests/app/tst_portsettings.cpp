// The port choice (Combo1) and the settings save (cmdCom) on pseudo-terminals: which port opens
// at which rate, what comm.set holds afterwards, and the messages when a step fails.
#include "AppBench.h"
#include "tests/support/LatinLetters.h"

#include <QComboBox>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QtTest>

#include <unistd.h>

namespace {

// The one message a successful save must show; the save test compares the whole list of texts
// against it, so any extra message fails the row.
const QString kSaved = QStringLiteral("串口设置保存成功");

// Another program holding a port, until it is destroyed.
class PortHolder {
public:
    // Starts QX_HOLD_PORT_EXE on the device and waits up to 5 s each for it to start and to print
    // a line; true only when that line, trimmed, is "open", so a helper that starts but does not
    // report the port open yields false.
    bool hold(const QString &device) {
        m_process.start(QStringLiteral(QX_HOLD_PORT_EXE), {device});
        return m_process.waitForStarted(5000) && m_process.waitForReadyRead(5000) &&
               m_process.readLine().trimmed() == "open";
    }
    // Closes the helper's standard input first and gives it 5 s to end on its own, and kills it
    // only after that, so the helper does not outlive the test that created it.
    ~PortHolder() {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
    }

private:
    // Held by value, so the destructor's wait-or-kill runs whenever the holder leaves scope,
    // including when a QVERIFY returns early.
    QProcess m_process;
};

} // namespace

// Each test slot builds its own local AppBench, so every row starts from a new bench; each _data
// slot supplies the rows that QtTest runs the slot of the same name with.
class TstPortSettings : public QObject {
    Q_OBJECT
private slots:
    void saveStoresChoiceAndStartUpReadsItBack_data();
    void saveStoresChoiceAndStartUpReadsItBack();
    void choosingPortKeepsStoredRate();
    void choosingPortThatFailsToOpenStillMarksReady();
    void onlyAPickChoosesPort_data();
    void onlyAPickChoosesPort();
    void saveToPortHeldElsewhereWarnsAndWritesNothing();
    void saveThatCannotWriteReportsFailure_data();
    void saveThatCannotWriteReportsFailure();
};

void TstPortSettings::saveStoresChoiceAndStartUpReadsItBack_data() {
    QTest::addColumn<QByteArray>("before"); // null: no comm.set yet
    QTest::addColumn<int>("pickPort");      // Combo1 entry the user picks, -1 none
    QTest::addColumn<int>("pickRate");      // Combo2 entry the user picks, -1 none
    QTest::addColumn<QString>("rateText");  // typed into Combo2 instead, if not empty
    QTest::addColumn<QByteArray>("after");
    QTest::addColumn<int>("rateEntryAfter"); // Combo2 entry a new start-up selects

    // Combo1 entry i stores port i+1 and Combo2 entry 3 stores 19200, so the port moves from COM4
    // to COM5, and the new start-up selects Combo2 entry 3 again.
    QTest::newRow("port 5 at 19200")
        << QByteArray("4,9600\r\n") << 4 << 3 << QString() << QByteArray("5,19200\r\n") << 3;
    // With no comm.set the save still succeeds and creates the file: Combo1 entry 3 is port 4 and
    // Combo2 entry 1 is 9600.
    QTest::newRow("first save") << QByteArray() << 3 << 1 << QString() << QByteArray("4,9600\r\n")
                                << 1;
    // Without a chosen entry the save takes the list's first rate.
    QTest::newRow("stored rate not listed")
        << QByteArray("4,2400\r\n") << -1 << -1 << QString() << QByteArray("4,4800\r\n") << 0;
    // Edit text that names no entry counts as no choice, so 38400 is not stored and the result
    // matches the unlisted-rate row: 4800, entry 0.
    QTest::newRow("typed rate names no entry")
        << QByteArray("4,19200\r\n") << -1 << -1 << QStringLiteral("38400")
        << QByteArray("4,4800\r\n") << 0;
}

// Writes comm.set if the row has one, starts the app, applies the picks, clicks cmdCom, and checks
// the message, the file and the open port; then starts the app a second time on the same bench to
// see the stored choice come back.
void TstPortSettings::saveStoresChoiceAndStartUpReadsItBack() {
    QFETCH(QByteArray, before);
    QFETCH(int, pickPort);
    QFETCH(int, pickRate);
    QFETCH(QString, rateText);
    QFETCH(QByteArray, after);
    QFETCH(int, rateEntryAfter);

    AppBench bench;
    const TwoPorts ports = bench.linkTwoPorts();
    QX_REQUIRE_TWO_PORTS(ports);
    // A null array means no file at all, unlike an empty array, which would be written as an empty
    // comm.set.
    if (!before.isNull())
        QVERIFY(bench.writeCommSet(before));

    frmMain &w = bench.start();
    if (pickPort >= 0)
        pickEntry(w.Combo1, pickPort);
    if (pickRate >= 0)
        pickEntry(w.Combo2, pickRate);
    if (!rateText.isEmpty())
        w.Combo2->setEditText(rateText);
    // Both lines are unsettled before the click, so matching line settings afterwards come from
    // the save's reopen and not from an earlier open.
    QVERIFY(unsettleLine(ports.com4));
    QVERIFY(unsettleLine(ports.com5));
    QTest::mouseClick(w.cmdCom, Qt::LeftButton);

    // Comparing the full list shows that exactly one message appeared, so first() below has an
    // element to return.
    QCOMPARE(bench.messages.texts(), QStringList{kSaved});
    QCOMPARE(bench.messages.messages().first().title, QStringLiteral("系统提示"));
    QCOMPARE(bench.messages.messages().first().icon, MessageIcon::None);
    QCOMPARE(bench.commSet(), after);

    // The save reopened the port with what it stored.
    const QList<QByteArray> stored = after.trimmed().split(',');
    const int port = stored[0].toInt();
    const QString settings = QString::fromLatin1(stored[1]) + QStringLiteral(",N,8,1");
    // Every row stores port 4 or 5, the two ports linkTwoPorts links; any other number would fall
    // to com5.
    PtyPair &pty = port == 4 ? ports.com4 : ports.com5;
    QVERIFY(w.MSComm1().PortOpen());
    QCOMPARE(w.MSComm1().devicePath(), pty.slaveName());
    QCOMPARE(lineSettings(pty), settings);
    QCOMPARE(w.state().CommNum, std::int16_t(port));
    QCOMPARE(w.state().CommRate, std::int16_t(stored[1].toInt()));
    QVERIFY(w.state().PortReady);

    // A new start-up on the same directory comes back to the same port and rate.
    QVERIFY(unsettleLine(pty));
    frmMain &again = bench.start();
    QVERIFY(again.MSComm1().PortOpen());
    QCOMPARE(again.MSComm1().devicePath(), pty.slaveName());
    QCOMPARE(lineSettings(pty), settings);
    QCOMPARE(again.state().CommNum, std::int16_t(port));
    QCOMPARE(again.state().CommRate, std::int16_t(stored[1].toInt()));
    QCOMPARE(again.Combo1->currentText(), QStringLiteral("COM%1").arg(port));
    // rateEntryAfter is 0 for the rows that stored 4800 and 3 for the row that stored 19200.
    QCOMPARE(again.Combo2->currentIndex(), rateEntryAfter);
}

// Switches from COM4 to COM5 through Combo1 alone, without cmdCom.
void TstPortSettings::choosingPortKeepsStoredRate() {
    AppBench bench;
    const TwoPorts ports = bench.linkTwoPorts();
    QX_REQUIRE_TWO_PORTS(ports);
    QVERIFY(bench.writeCommSet("4,9600\r\n"));
    // Only COM5 is unsettled, since its line settings are the ones checked after the switch.
    QVERIFY(unsettleLine(ports.com5));

    frmMain &w = bench.start();
    QVERIFY(w.MSComm1().PortOpen());
    // A new rate shown in Combo2 waits for the save; the open COM4 is closed to switch.
    pickEntry(w.Combo2, 3);
    pickEntry(w.Combo1, 4);
    QVERIFY(w.MSComm1().PortOpen());
    QCOMPARE(w.MSComm1().CommPort(), std::int16_t(5));
    QCOMPARE(w.MSComm1().devicePath(), ports.com5.slaveName());
    // The reopen uses the rate held in state, 9600 from comm.set, and not the 19200 just picked in
    // Combo2.
    QCOMPARE(w.MSComm1().Settings(), QStringLiteral("9600,N,8,1"));
    QCOMPARE(lineSettings(ports.com5), QStringLiteral("9600,N,8,1"));
    QCOMPARE(w.MSComm1().RThreshold(), std::int16_t(1));
    QCOMPARE(w.state().CommNum, std::int16_t(5));
    QCOMPARE(w.state().CommRate, std::int16_t(9600));
    QVERIFY(w.state().PortReady);
    QCOMPARE(w.Combo2->currentText(), QStringLiteral("19200"));
    // The file still names COM4: choosing a port writes nothing.
    QCOMPARE(bench.commSet(), QByteArray("4,9600\r\n"));
    QCOMPARE(bench.messages.texts(), QStringList());
}

void TstPortSettings::choosingPortThatFailsToOpenStillMarksReady() {
    AppBench bench;
    // Port 5 is linked to a path that does not exist, so any open of it fails.
    QVERIFY(bench.dir.linkPort(5, bench.dir.path() + QStringLiteral("/no-such-device")));
    frmMain &w = bench.start();
    // With no comm.set, start-up opens nothing, so PortReady starts false.
    QVERIFY(!w.state().PortReady);

    pickEntry(w.Combo1, 4);
    QVERIFY(!w.MSComm1().PortOpen());
    // The control and the state both record port 5 even though the open failed.
    QCOMPARE(w.MSComm1().CommPort(), std::int16_t(5));
    QCOMPARE(w.state().CommNum, std::int16_t(5));
    // The next request meets the closed port and says so; the choice itself is silent.
    QVERIFY(w.state().PortReady);
    QCOMPARE(bench.messages.texts(), QStringList());
    // Choosing does not create comm.set; only the cmdCom save writes it.
    QVERIFY(!QFileInfo::exists(bench.commSetPath()));
}

// In the typed rows comm.set has already opened COM5, so port 5 afterwards shows that typing COM4,
// in either case, and confirming did not switch; Up from entry 4 moves to entry 3, which is COM4.
void TstPortSettings::onlyAPickChoosesPort_data() {
    QTest::addColumn<QByteArray>("file"); // null: none, so no entry is chosen at start
    QTest::addColumn<QString>("typed");   // replaces the box's text first, unless empty
    QTest::addColumn<QList<int>>("keys");
    QTest::addColumn<int>("port"); // the port open afterwards, 0: none

    const QByteArray com5("5,9600\r\n");
    // Keys sit as plain ints in the QList<int> column and are cast back to Qt::Key when sent.
    const int tab = Qt::Key_Tab, enter = Qt::Key_Return, up = Qt::Key_Up;
    // Typing and leaving the box is editing text, not choosing an entry.
    QTest::newRow("tab past COM4, none chosen")
        << QByteArray() << QString() << QList<int>{tab} << 0;
    QTest::newRow("type COM4, Return") << com5 << "COM4" << QList<int>{enter} << 5;
    QTest::newRow("type COM4, Tab") << com5 << "COM4" << QList<int>{tab} << 5;
    QTest::newRow("type com4, Tab") << com5 << "com4" << QList<int>{tab} << 5;
    // A step through the list with the arrow keys is a pick.
    QTest::newRow("arrow up") << com5 << QString() << QList<int>{up} << 4;
}

void TstPortSettings::onlyAPickChoosesPort() {
    QFETCH(QByteArray, file);
    QFETCH(QString, typed);
    QFETCH(QList<int>, keys);
    QFETCH(int, port);

    AppBench bench;
    const TwoPorts ports = bench.linkTwoPorts();
    QX_REQUIRE_TWO_PORTS(ports);
    if (!file.isNull())
        QVERIFY(bench.writeCommSet(file));
    frmMain &w = bench.start();
    // Key events reach Combo1 only while the window is active and Combo1 has focus; QTRY_VERIFY
    // polls until focus has arrived.
    w.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    w.Combo1->setFocus();
    QTRY_VERIFY(w.Combo1->hasFocus());

    // Typing goes to Combo1's line edit, as a user's would; lineEdit() is non-null only for an
    // editable combo box.
    QLineEdit *typingInto = w.Combo1->lineEdit();
    if (!typed.isEmpty()) {
        // Selecting all first makes the typed text replace what the box shows instead of adding to
        // it.
        typingInto->selectAll();
        QTest::keyClicks(typingInto, typed);
    }
    // Up is sent to the combo box, which steps its current entry; Tab and Return are sent to the
    // line edit, where the typing cursor is.
    for (int key : keys)
        QTest::keyClick(key == Qt::Key_Up ? static_cast<QWidget *>(w.Combo1) : typingInto,
                        Qt::Key(key));

    // Port 0 covers the no-file row: nothing open, not ready, and still no entry chosen after Tab.
    if (port == 0) {
        QVERIFY(!w.MSComm1().PortOpen());
        QVERIFY(!w.state().PortReady);
        QCOMPARE(w.Combo1->currentIndex(), -1);
    } else {
        QVERIFY(w.MSComm1().PortOpen());
        QCOMPARE(w.MSComm1().devicePath(), (port == 4 ? ports.com4 : ports.com5).slaveName());
        QCOMPARE(w.state().CommNum, std::int16_t(port));
    }
    QCOMPARE(bench.messages.texts(), QStringList());
}

// A helper holds COM5 before start-up; picking COM5 closes COM4 and leaves the port closed, and
// the save must then warn, keep it closed and leave comm.set unchanged.
void TstPortSettings::saveToPortHeldElsewhereWarnsAndWritesNothing() {
    AppBench bench;
    const TwoPorts ports = bench.linkTwoPorts();
    QX_REQUIRE_TWO_PORTS(ports);
    QVERIFY(bench.writeCommSet("4,9600\r\n"));
    PortHolder holder;
    // The holder lives until the test returns, so COM5 stays held through the click.
    QVERIFY(holder.hold(ports.com5.slaveName()));

    frmMain &w = bench.start();
    QVERIFY(w.MSComm1().PortOpen());
    pickEntry(w.Combo1, 4);
    pickEntry(w.Combo2, 3);
    QVERIFY(!w.MSComm1().PortOpen());
    // As after a request that found the port closed: the failed save must not set it again.
    w.state().PortReady = false;

    QTest::mouseClick(w.cmdCom, Qt::LeftButton);
    // Exactly one message, the in-use warning, with no success message after it.
    QCOMPARE(bench.messages.texts(),
             QStringList{QStringLiteral("所选的串行端口已被其他设备所使用!")});
    QCOMPARE(bench.messages.messages().first().title, QStringLiteral("系统信息"));
    QCOMPARE(bench.messages.messages().first().icon, MessageIcon::Warning);
    QVERIFY(!w.MSComm1().PortOpen());
    QVERIFY(!w.state().PortReady);
    // comm.set keeps COM4 at 9600, not the picked port 5 or rate 19200.
    QCOMPARE(bench.commSet(), QByteArray("4,9600\r\n"));
}

// Two ways for writing comm.set to fail: a directory standing in its place with a file inside, or
// a good file in a program directory made read-only.
void TstPortSettings::saveThatCannotWriteReportsFailure_data() {
    QTest::addColumn<bool>("readOnlyDir"); // else comm.set is a directory

    QTest::newRow("comm.set is a directory") << false;
    QTest::newRow("read-only program directory") << true;
}

void TstPortSettings::saveThatCannotWriteReportsFailure() {
    QFETCH(bool, readOnlyDir);
    // Root ignores the missing write permission on the directory, so for root that row could not
    // fail the write and is skipped.
    if (readOnlyDir && geteuid() == 0)
        QSKIP("root writes into a read-only directory all the same");

    AppBench bench;
    // One pty linked as COM4 is enough here: the row checks the file write, and COM4 gives the
    // save a port to open.
    PtyPair &com4 = bench.newPty();
    QX_REQUIRE_PTY(com4);
    QVERIFY(bench.dir.linkPort(4, com4.slaveName()));
    const QByteArray old("4,9600\r\n");
    // A file inside the comm.set directory, read back afterwards to show the directory's contents
    // survive the failed save.
    const QString inside = bench.commSetPath() + QStringLiteral("/keep");
    if (readOnlyDir) {
        QVERIFY(bench.writeCommSet(old));
    } else {
        QVERIFY(QDir(bench.dir.path()).mkpath(QStringLiteral("comm.set")));
        QFile keep(inside);
        QVERIFY(keep.open(QIODevice::WriteOnly) && keep.write(old) == old.size());
    }
    // Opened on the directory path only to read and set its permissions, never to read or write
    // data.
    QFile dirEntry(bench.dir.path());
    const QFileDevice::Permissions writable = dirEntry.permissions();
    // Puts the original permissions back when the test returns, whether it ends normally or
    // through an early QVERIFY failure.
    const auto restore = qScopeGuard([&] { dirEntry.setPermissions(writable); });
    // Read and execute for everyone but no write: the directory can still be listed and its files
    // read, but nothing can be created in it.
    if (readOnlyDir)
        QVERIFY(dirEntry.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner |
                                        QFileDevice::ReadGroup | QFileDevice::ExeGroup |
                                        QFileDevice::ReadOther | QFileDevice::ExeOther));

    frmMain &w = bench.start();
    // Entry 3 is COM4, the linked port, so the save goes on to the file write.
    pickEntry(w.Combo1, 3);
    QTest::mouseClick(w.cmdCom, Qt::LeftButton);

    // Exactly one message, the failure, so no success text follows it.
    QCOMPARE(bench.messages.messages().size(), 1);
    const MessageBoxRequest message = bench.messages.messages().first();
    // The text after the colon differs per row: one reason for the read-only directory, another
    // for the file that cannot be written.
    QCOMPARE(message.text, QStringLiteral("串口设置保存失败：") +
                               (readOnlyDir ? QStringLiteral("没有写入权限")
                                            : QStringLiteral("无法写入文件")));
    QCOMPARE(firstWithLatinLetter(bench.messages.texts()), QString());
    QCOMPARE(message.title, QStringLiteral("系统信息"));
    QCOMPARE(message.icon, MessageIcon::Warning);
    if (readOnlyDir) {
        QCOMPARE(bench.commSet(), old);
    } else {
        QVERIFY(QFileInfo(bench.commSetPath()).isDir());
        QFile keep(inside);
        QVERIFY(keep.open(QIODevice::ReadOnly));
        QCOMPARE(keep.readAll(), old);
    }
    // No temporary file of the failed save is left beside it.
    QCOMPARE(QDir(bench.dir.path()).entryList(QDir::Files | QDir::Hidden),
             readOnlyDir ? QStringList{QStringLiteral("comm.set")} : QStringList());
}

// Creates the application object the widgets need and runs every private slot, with the _data
// slots supplying the rows.
QTEST_MAIN(TstPortSettings)
#include "tst_portsettings.moc"
