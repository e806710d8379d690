// The serial port control over a pseudo-terminal, the test playing the device on the master end.
#include "serial/CommControl.h"
#include "tests/support/ProgramDir.h"
#include "tests/support/PtyPair.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <QDeadlineTimer>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

namespace {

// One line from the control to a device: the control's COM1 is the slave of a fresh pty.
struct Line {
    PtyPair pty;
    ProgramDirFixture dir;
    CommControl comm{dir.path()};
    QSignalSpy spy{&comm, &CommControl::OnComm};
    QList<int> events; // CommEvent() as each handler saw it

    Line() {
        QObject::connect(&comm, &CommControl::OnComm, &comm,
                         [this] { events.append(comm.CommEvent()); });
    }
};

// Waits, without running the event loop (so the control reads nothing), until the driver holds
// at least n bytes for the port: a pty hands written bytes to its other end asynchronously.
bool driverHolds(const PtyPair &pty, int n, int timeoutMs = 5000) {
    const QDeadlineTimer deadline(timeoutMs);
    int held = 0;
    while (::ioctl(pty.slaveFd(), FIONREAD, &held) == 0 && held < n && !deadline.hasExpired())
        ::usleep(1000);
    return held >= n;
}

// Opens the line's port or ends the test (skipped where no pty exists).
#define OPEN_LINE(line)                                                                            \
    do {                                                                                           \
        QX_REQUIRE_PTY((line).pty);                                                                \
        QVERIFY((line).dir.linkPort(1, (line).pty.slaveName()));                                   \
        QVERIFY((line).comm.setPortOpen(true));                                                    \
    } while (false)

// Sends bytes as the device and waits until the control has buffered them.
#define DEVICE_SENDS(line, bytes)                                                                  \
    do {                                                                                           \
        const QByteArray bytes_(bytes);                                                            \
        const int before_ = (line).comm.InBufferCount();                                           \
        QVERIFY((line).pty.write(bytes_));                                                         \
        QTRY_COMPARE_WITH_TIMEOUT((line).comm.InBufferCount(), before_ + int(bytes_.size()),       \
                                  2000);                                                           \
    } while (false)

speed_t lineSpeed(const PtyPair &pty) {
    termios t{};
    return tcgetattr(pty.slaveFd(), &t) == 0 ? cfgetospeed(&t) : speed_t(0);
}

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

} // namespace

class TstCommControl : public QObject {
    Q_OBJECT
private slots:
    void settings_data();
    void settings();
    void portPropertiesChangeOnlyWhileClosed();
    void failedOpenLeavesPortClosed();
    void refusesUnsupportedValues();
    void outputReachesDeviceInOrder();
    void outBufferCountZeroDropsUnsentBytes();

    void fragmentsRaiseOneEventAtThreshold();
    void replyAtLinePaceRaisesOnceWhenComplete();
    void handlerTakingBytesHearsAgainAtThreshold();
    void bytesLeftBufferedNeedThresholdMore();
    void zeroThresholdRaisesNothingAndArmingReevaluates();
    void inputLenLimitsEachTake();
    void inBufferCountZeroDiscardsBufferedAndPending();
    void openOnCommArmsFirstByte();

    void deviceVanishingRaisesOneEventAndCloses();
    void portHeldByAnotherProcessFailsToOpen();
    void deviceLockIsTakenAndHonoured();
};

void TstCommControl::settings_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<uint>("speed"); // the line's speed once opened

    // Refused texts keep the previous 4800.
    QTest::newRow("9600") << "9600,N,8,1" << true << uint(B9600);
    QTest::newRow("2400 (not in QSerialPort's enum)") << "2400,N,8,1" << true << uint(B2400);
    QTest::newRow("lower-case parity") << "19200,n,8,1" << true << uint(B19200);
    QTest::newRow("empty") << "" << false << uint(B4800);
    QTest::newRow("rate only") << "9600" << false << uint(B4800);
    QTest::newRow("no stop bits") << "9600,N,8" << false << uint(B4800);
    QTest::newRow("extra field") << "9600,N,8,1,1" << false << uint(B4800);
    QTest::newRow("rate not a number") << "fast,N,8,1" << false << uint(B4800);
    QTest::newRow("rate 0") << "0,N,8,1" << false << uint(B4800);
    QTest::newRow("rate negative") << "-9600,N,8,1" << false << uint(B4800);
    QTest::newRow("even parity") << "9600,E,8,1" << false << uint(B4800);
    QTest::newRow("7 data bits") << "9600,N,7,1" << false << uint(B4800);
    QTest::newRow("2 stop bits") << "9600,N,8,2" << false << uint(B4800);
}

void TstCommControl::settings() {
    QFETCH(QString, text);
    QFETCH(bool, accepted);
    QFETCH(uint, speed);

    Line line;
    QVERIFY(line.comm.setSettings(QStringLiteral("4800,N,8,1")));
    QCOMPARE(line.comm.setSettings(text), accepted);
    QCOMPARE(line.comm.Settings(), accepted ? text : QStringLiteral("4800,N,8,1"));

    OPEN_LINE(line);
    QCOMPARE(uint(lineSpeed(line.pty)), speed);
}

void TstCommControl::portPropertiesChangeOnlyWhileClosed() {
    Line line;
    OPEN_LINE(line);
    QVERIFY(line.comm.PortOpen());
    QVERIFY(!line.comm.setSettings(QStringLiteral("2400,N,8,1")));
    QVERIFY(!line.comm.setCommPort(2));
    QVERIFY(!line.comm.setPortOpen(true));
    QCOMPARE(line.comm.Settings(), QStringLiteral("9600,N,8,1"));
    QCOMPARE(line.comm.CommPort(), std::int16_t(1));
    QVERIFY(line.comm.PortOpen());

    QVERIFY(line.comm.setPortOpen(false));
    QVERIFY(!line.comm.PortOpen());
    QVERIFY(line.comm.setSettings(QStringLiteral("2400,N,8,1")));
    QVERIFY(line.comm.setCommPort(2));
    QCOMPARE(line.comm.CommPort(), std::int16_t(2));
}

void TstCommControl::failedOpenLeavesPortClosed() {
    Line line;
    QVERIFY(line.dir.linkPort(1, line.dir.path() + QStringLiteral("/no-such-device")));
    QVERIFY(!line.comm.setPortOpen(true));
    QVERIFY(!line.comm.PortOpen());
    QVERIFY(!line.comm.Output(QByteArray("\x01", 1)));
    // A failed open is answered by the setter alone, never by an event.
    QTest::qWait(100);
    QCOMPARE(line.spy.count(), 0);
}

void TstCommControl::refusesUnsupportedValues() {
    Line line;
    QVERIFY(line.comm.setInputMode(1));
    QVERIFY(!line.comm.setInputMode(0));
    QVERIFY(!line.comm.setInputMode(2));
    QCOMPARE(line.comm.InputMode(), 1);
    QVERIFY(line.comm.setInputLen(4));
    QVERIFY(!line.comm.setInputLen(-1));
    QCOMPARE(line.comm.InputLen(), 4);
    QVERIFY(line.comm.setRThreshold(3));
    QVERIFY(!line.comm.setRThreshold(-1));
    QCOMPARE(line.comm.RThreshold(), std::int16_t(3));
    QVERIFY(line.comm.setSThreshold(0));
    QVERIFY(!line.comm.setSThreshold(-1));
    QCOMPARE(line.comm.SThreshold(), 0);
    // Only emptying the buffers is meaningful.
    QVERIFY(!line.comm.setInBufferCount(1));
    QVERIFY(!line.comm.setOutBufferCount(1));
}

void TstCommControl::outputReachesDeviceInOrder() {
    Line line;
    QVERIFY(!line.comm.Output(QByteArray("\x01\x03", 2))); // closed
    OPEN_LINE(line);
    const QByteArray request = QByteArray::fromHex("0103000000044409");
    const QByteArray next = QByteArray::fromHex("010600010001190a");
    QVERIFY(line.comm.Output(request));
    QVERIFY(line.comm.Output(next));
    QCOMPARE(line.pty.readExactly(16, 2000), request + next);
    QVERIFY(line.comm.setPortOpen(false));
    QVERIFY(!line.comm.Output(request));
}

void TstCommControl::outBufferCountZeroDropsUnsentBytes() {
    Line line;
    OPEN_LINE(line);
    // Output hands what the driver takes to it at once; more than the pseudo-terminal holds
    // stays unsent while nobody reads the device end.
    const QByteArray flood(1 << 20, 'x');
    QVERIFY(line.comm.Output(flood));
    const int unsent = line.comm.OutBufferCount();
    QVERIFY(unsent > 0);
    QVERIFY(line.comm.setOutBufferCount(0));
    QCOMPARE(line.comm.OutBufferCount(), 0);
    QVERIFY(line.comm.Output(QByteArrayLiteral("fresh")));
    QByteArray received;
    for (QByteArray chunk; !(chunk = line.pty.readAvailable(500)).isEmpty();)
        received += chunk;
    // The driver's own queue is flushed too, so at most what the device end had already taken
    // arrives before the next request.
    QVERIFY(received.endsWith("fresh"));
    QVERIFY(received.size() <= flood.size() - unsent + 5);
}

void TstCommControl::fragmentsRaiseOneEventAtThreshold() {
    Line line;
    OPEN_LINE(line);
    QVERIFY(line.comm.setRThreshold(7));
    // A 7-byte reply in three pieces, each buffered before the next is sent.
    DEVICE_SENDS(line, QByteArray::fromHex("0103"));
    DEVICE_SENDS(line, QByteArray::fromHex("020010"));
    QCOMPARE(line.spy.count(), 0);
    QVERIFY(line.pty.write(QByteArray::fromHex("b988")));
    QTRY_COMPARE_WITH_TIMEOUT(line.spy.count(), 1, 2000);
    QCOMPARE(line.events, QList<int>{CommControl::kEvReceive});
    QCOMPARE(line.comm.Input(), QByteArray::fromHex("0103020010b988"));
    QTest::qWait(100);
    QCOMPARE(line.spy.count(), 1);
}

void TstCommControl::replyAtLinePaceRaisesOnceWhenComplete() {
    // The device sends a byte each millisecond (about a byte's line time at 9600 baud) while the
    // control's event loop runs: a reply as it comes from a cable.
    Line line;
    OPEN_LINE(line);
    QVERIFY(line.comm.setRThreshold(9));
    const QByteArray reply = QByteArray::fromHex("010304006400c8ba2c");
    int sent = 0;
    int stopAt = 5; // first a reply that stops short
    QTimer device;
    device.setTimerType(Qt::PreciseTimer);
    connect(&device, &QTimer::timeout, &device, [&] {
        if (sent < stopAt && line.pty.write(reply.mid(sent, 1)))
            ++sent;
    });
    QList<int> sentAtEvent;
    connect(&line.comm, &CommControl::OnComm, &line.comm, [&] { sentAtEvent << sent; });
    device.start(1);

    // Every byte that came is counted and can be taken; no event comes short of the threshold.
    QTRY_COMPARE_WITH_TIMEOUT(line.comm.InBufferCount(), 5, 2000);
    QTest::qWait(100);
    QCOMPARE(line.spy.count(), 0);
    QCOMPARE(line.comm.InBufferCount(), 5);

    // The rest comes late, still a byte at a time: one event, once the last byte is in.
    stopAt = int(reply.size());
    QTRY_COMPARE_WITH_TIMEOUT(line.spy.count(), 1, 2000);
    QCOMPARE(sentAtEvent, QList<int>{int(reply.size())});
    QCOMPARE(line.comm.Input(), reply);

    // The next reply, armed as the window arms each request, comes whole and once.
    QVERIFY(line.comm.setInBufferCount(0));
    QVERIFY(line.comm.setRThreshold(9));
    sent = 0;
    QTRY_COMPARE_WITH_TIMEOUT(line.spy.count(), 2, 2000);
    QCOMPARE(sentAtEvent, (QList<int>{int(reply.size()), int(reply.size())}));
    QCOMPARE(line.comm.Input(), reply);
    QTest::qWait(50);
    QCOMPARE(line.spy.count(), 2);
}

void TstCommControl::handlerTakingBytesHearsAgainAtThreshold() {
    Line line;
    OPEN_LINE(line);
    QList<QByteArray> taken;
    connect(&line.comm, &CommControl::OnComm, &line.comm, [&] { taken.append(line.comm.Input()); });
    QVERIFY(line.comm.setRThreshold(3));

    QVERIFY(line.pty.write("abc"));
    QTRY_COMPARE_WITH_TIMEOUT(taken.size(), 1, 2000);
    DEVICE_SENDS(line, "d");
    DEVICE_SENDS(line, "e");
    QCOMPARE(taken.size(), 1);
    QVERIFY(line.pty.write("f"));
    QTRY_COMPARE_WITH_TIMEOUT(taken.size(), 2, 2000);
    QCOMPARE(taken, (QList<QByteArray>{"abc", "def"}));
    QCOMPARE(line.events, (QList<int>{CommControl::kEvReceive, CommControl::kEvReceive}));
}

void TstCommControl::bytesLeftBufferedNeedThresholdMore() {
    Line line;
    OPEN_LINE(line);
    QVERIFY(line.comm.setRThreshold(3));
    QVERIFY(line.pty.write("abc"));
    QTRY_COMPARE_WITH_TIMEOUT(line.spy.count(), 1, 2000);
    // The buffer already holds more than the threshold, but only two new bytes have come.
    DEVICE_SENDS(line, "de");
    QCOMPARE(line.spy.count(), 1);
    QVERIFY(line.pty.write("f"));
    QTRY_COMPARE_WITH_TIMEOUT(line.spy.count(), 2, 2000);
    // Input takes everything buffered, not just what armed the event.
    QCOMPARE(line.comm.Input(), QByteArray("abcdef"));
    QCOMPARE(line.comm.InBufferCount(), 0);
}

void TstCommControl::zeroThresholdRaisesNothingAndArmingReevaluates() {
    Line line;
    OPEN_LINE(line);
    QVERIFY(line.comm.setRThreshold(0));
    DEVICE_SENDS(line, "wxyz");
    QTest::qWait(50);
    QCOMPARE(line.spy.count(), 0);

    QVERIFY(line.comm.setRThreshold(5));
    QTest::qWait(50);
    QCOMPARE(line.spy.count(), 0);
    // Arming with enough already buffered raises without a further byte.
    QVERIFY(line.comm.setRThreshold(4));
    QTRY_COMPARE_WITH_TIMEOUT(line.spy.count(), 1, 1000);
    QCOMPARE(line.events, QList<int>{CommControl::kEvReceive});
    QCOMPARE(line.comm.Input(), QByteArray("wxyz"));
}

void TstCommControl::inputLenLimitsEachTake() {
    Line line;
    OPEN_LINE(line);
    DEVICE_SENDS(line, "abcde");
    QVERIFY(line.comm.setInputLen(2));
    QCOMPARE(line.comm.Input(), QByteArray("ab"));
    QCOMPARE(line.comm.InBufferCount(), 3);
    QCOMPARE(line.comm.Input(), QByteArray("cd"));
    QCOMPARE(line.comm.Input(), QByteArray("e"));
    QCOMPARE(line.comm.Input(), QByteArray());
    DEVICE_SENDS(line, "fghij");
    QVERIFY(line.comm.setInputLen(0));
    QCOMPARE(line.comm.Input(), QByteArray("fghij"));
}

void TstCommControl::inBufferCountZeroDiscardsBufferedAndPending() {
    Line line;
    OPEN_LINE(line);
    DEVICE_SENDS(line, "old");
    QVERIFY(line.comm.setInBufferCount(0));
    QCOMPARE(line.comm.InBufferCount(), 0);
    QCOMPARE(line.comm.Input(), QByteArray());

    // Bytes the driver holds but the control has not yet read go too: the event loop has not
    // run since they were sent.
    QVERIFY(line.comm.setRThreshold(1));
    QVERIFY(line.pty.write("late"));
    QVERIFY(driverHolds(line.pty, 4));
    QVERIFY(line.comm.setInBufferCount(0));
    QTest::qWait(100);
    QCOMPARE(line.comm.InBufferCount(), 0);
    QCOMPARE(line.spy.count(), 0);

    QVERIFY(line.pty.write("new"));
    QTRY_COMPARE_WITH_TIMEOUT(line.spy.count(), 1, 2000);
    QTRY_COMPARE_WITH_TIMEOUT(line.comm.InBufferCount(), 3, 2000);
    QCOMPARE(line.comm.Input(), QByteArray("new"));
}

void TstCommControl::openOnCommArmsFirstByte() {
    Line line;
    OPEN_LINE(line);
    OpenOnComm(line.comm);
    QCOMPARE(line.comm.RThreshold(), std::int16_t(1));
    QCOMPARE(line.comm.InputMode(), 1);
    QVERIFY(line.pty.write(QByteArray(1, '\x01')));
    QTRY_COMPARE_WITH_TIMEOUT(line.spy.count(), 1, 2000);
    QCOMPARE(line.events, QList<int>{CommControl::kEvReceive});
}

void TstCommControl::deviceVanishingRaisesOneEventAndCloses() {
    Line line;
    OPEN_LINE(line);
    OpenOnComm(line.comm);
    DEVICE_SENDS(line, "\x01");
    QTRY_COMPARE_WITH_TIMEOUT(line.spy.count(), 1, 2000);
    line.spy.clear();
    line.events.clear();

    line.pty.closeMaster();
    QTRY_VERIFY_WITH_TIMEOUT(!line.events.isEmpty(), 5000);
    QTest::qWait(200); // a flood of read errors would raise more events here
    QCOMPARE(line.events, QList<int>{CommControl::kEvDeviceGone});
    QVERIFY(!line.comm.PortOpen());
    QVERIFY(!line.comm.Output(QByteArray("\x01\x03", 2)));
    QCOMPARE(line.comm.InBufferCount(), 0);

    // Qt 6.4 would keep reporting the vanished device on every wake-up; with the port closed the
    // event loop sleeps.
    QElapsedTimer wall;
    const double cpuBefore = cpuSeconds();
    wall.start();
    QTest::qWait(300);
    const double cpuUsed = cpuSeconds() - cpuBefore;
    QVERIFY2(cpuUsed < 0.5 * double(wall.elapsed()) / 1000.0,
             qPrintable(QStringLiteral("%1 s of CPU in %2 ms").arg(cpuUsed).arg(wall.elapsed())));
    QCOMPARE(line.spy.count(), 1);
}

void TstCommControl::portHeldByAnotherProcessFailsToOpen() {
    Line line;
    QX_REQUIRE_PTY(line.pty);
    QVERIFY(line.dir.linkPort(1, line.pty.slaveName()));

    QProcess holder;
    holder.start(QStringLiteral(QX_HOLD_PORT_EXE), {line.comm.devicePath()});
    QVERIFY2(holder.waitForStarted(5000), qPrintable(holder.errorString()));
    QVERIFY(holder.waitForReadyRead(5000));
    QCOMPARE(holder.readLine().trimmed(), QByteArray("open"));

    QVERIFY(!line.comm.setPortOpen(true));
    QVERIFY(!line.comm.PortOpen());
    QCOMPARE(line.spy.count(), 0);

    // Once the other program lets go, the same port opens: the refusal was the lock.
    holder.closeWriteChannel();
    QVERIFY(holder.waitForFinished(5000));
    QCOMPARE(holder.exitCode(), 0);
    QVERIFY(line.comm.setPortOpen(true));
}

void TstCommControl::deviceLockIsTakenAndHonoured() {
    // The command-line program holds a device by an advisory lock on its descriptor as well as
    // by Qt's lock file; the window takes and honours the same lock, so neither opens a device
    // the other holds under another name, root included.
    Line line;
    QX_REQUIRE_PTY(line.pty);
    QVERIFY(line.dir.linkPort(1, line.pty.slaveName()));
    const int other = ::open(qPrintable(line.pty.slaveName()), O_RDWR | O_NOCTTY | O_NONBLOCK);
    QVERIFY(other >= 0);
    QCOMPARE(::flock(other, LOCK_EX | LOCK_NB), 0);
    QVERIFY(!line.comm.setPortOpen(true));
    QVERIFY(!line.comm.PortOpen());

    QCOMPARE(::flock(other, LOCK_UN), 0);
    QVERIFY(line.comm.setPortOpen(true));
    QCOMPARE(::flock(other, LOCK_EX | LOCK_NB), -1); // held by the window now
    line.comm.setPortOpen(false);
    QCOMPARE(::flock(other, LOCK_EX | LOCK_NB), 0); // and let go with the port
    ::close(other);
}

QTEST_GUILESS_MAIN(TstCommControl)
#include "tst_commcontrol.moc"
