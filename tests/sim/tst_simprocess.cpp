// qx7305t-sim as a program: served on its pseudo-terminal to raw frames and to mbpoll, a
// third-party Modbus master, then stopped the ways a user or a test stops it.
#include "SimTestFrames.h"
#include "tests/support/RequirePeer.h"
#include "tests/support/SensorDefaults.h"

#include <QtTest>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

using simtest::withCrc;

namespace {

// Reason given to QX_REQUIRE_PEER by each mbpoll test when findExecutable found no mbpoll on the
// PATH.
constexpr char kMbpollMissing[] = "mbpoll is not installed (Debian package mbpoll)";

// lstat does not follow the link, so a dangling link still counts, while a missing path or a
// regular file gives false.
bool isSymlink(const QString &path) {
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISLNK(info.st_mode);
}

// Reads whatever arrives on fd until `wanted` bytes are in (0: no limit) or `ms` has passed.
QByteArray readFor(int fd, int ms, int wanted = 0) {
    QByteArray bytes;
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired() && (wanted == 0 || bytes.size() < wanted)) {
        pollfd p{fd, POLLIN, 0};
        // The line is non-blocking, so poll waits for data for at most the time left, and a
        // timeout or an empty read just loops until the deadline. Reads are capped at the bytes
        // still wanted, so anything after them stays on the line for the next call.
        if (::poll(&p, 1, static_cast<int>(deadline.remainingTime())) <= 0)
            continue;
        char buffer[256];
        const ssize_t n = ::read(fd, buffer,
                                 wanted ? qMin<qsizetype>(sizeof buffer, wanted - bytes.size())
                                        : qsizetype(sizeof buffer));
        if (n > 0)
            bytes.append(buffer, n);
    }
    return bytes;
}

// One exchange on the line: bytes written in pieces with pauses (ms) before each piece.
struct Piece {
    int pauseMs;
    QByteArray bytes;
};

} // namespace
// Registers QList<Piece> with the meta-type system so it can serve as a QTest data column.
Q_DECLARE_METATYPE(QList<Piece>)

class TestSimProcess : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void rawExchanges_data();
    void rawExchanges();
    void lineFaults_data();
    void lineFaults();
    void stops_data();
    void stops();
    void stdinControlSetsPh();
    void stdinControlLosesChosenFrames();
    void servesABusOfStations();
    void killedClientLeavesNoExclusiveMode();
    void ignoresStdinWithoutControl();
    void linkReplacesOnlyALink();
    void strictBaudGarblesOtherRates();

    void mbpollReadsRegisters_data();
    void mbpollReadsRegisters();
    void mbpollWritesCoefficient();
    void mbpollGetsExceptions_data();
    void mbpollGetsExceptions();
    void mbpollSeesLineFaults_data();
    void mbpollSeesLineFaults();

private:
    void startSim(const QStringList &extra);
    void openLine();
    void setLineSpeed(speed_t speed);
    QString nextSimLine();
    // Result of one mbpoll run: exitCode stays -1 when mbpoll had to be killed, and values maps
    // each printed '[n]: value' reference to its value.
    struct MbpollRun {
        int exitCode = -1;
        QString output; // stdout and stderr
        QMap<int, int> values;
    };
    MbpollRun mbpoll(const QStringList &arguments);

    // Empty when mbpoll was not found; the mbpoll tests then stop at QX_REQUIRE_PEER.
    QString m_mbpoll;
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_link;
    std::unique_ptr<QProcess> m_sim;
    // Test side of the pseudo-terminal, or -1 while closed.
    int m_line = -1;
};

void TestSimProcess::initTestCase() {
    QVERIFY2(QFileInfo(QStringLiteral(QX_SIM_PATH)).isExecutable(), QX_SIM_PATH);
    m_mbpoll = QStandardPaths::findExecutable(QStringLiteral("mbpoll"));
}

void TestSimProcess::init() {
    // A new temporary directory per test gives each simulator its own link path, so a link left by
    // one test cannot affect the next.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_link = m_dir->filePath(QStringLiteral("qx-line"));
}

void TestSimProcess::cleanup() {
    // The line is closed and the simulator killed and waited for, so no simulator outlives its
    // test. Resetting m_dir then removes the directory with any link still in it.
    if (m_line >= 0)
        ::close(m_line);
    m_line = -1;
    if (m_sim && m_sim->state() != QProcess::NotRunning) {
        m_sim->kill();
        m_sim->waitForFinished(5000);
    }
    m_sim.reset();
    m_dir.reset();
}

QString TestSimProcess::nextSimLine() {
    // Waits up to 5 s in total for a whole line on the simulator's stdout. On timeout readLine
    // yields nothing, and the empty string makes the caller's comparison fail.
    QDeadlineTimer deadline(5000);
    while (!m_sim->canReadLine() && !deadline.hasExpired())
        m_sim->waitForReadyRead(static_cast<int>(deadline.remainingTime()));
    return QString::fromUtf8(m_sim->readLine()).trimmed();
}

void TestSimProcess::startSim(const QStringList &extra) {
    m_sim = std::make_unique<QProcess>();
    m_sim->start(QStringLiteral(QX_SIM_PATH), QStringList{"--link", m_link} + extra);
    QVERIFY(m_sim->waitForStarted(5000));
    // The first stdout line announces the device as 'ready /dev/...'; mid(6) drops 'ready ' to get
    // the path the link must resolve to.
    const QString ready = nextSimLine();
    QVERIFY2(ready.startsWith(QLatin1String("ready /dev/")), qPrintable(ready));
    QCOMPARE(QFileInfo(m_link).symLinkTarget(), ready.mid(6));
}

void TestSimProcess::openLine() {
    // O_NOCTTY keeps the pseudo-terminal from becoming the test's controlling terminal, and
    // O_NONBLOCK lets readFor poll instead of blocking in read.
    m_line = ::open(QFile::encodeName(m_link).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    QVERIFY2(m_line >= 0, strerror(errno));
}

void TestSimProcess::setLineSpeed(speed_t speed) {
    // Only the speeds change; the other attributes are written back as read. With --strict-baud,
    // the line's speed when the simulator answers decides whether the reply is garbled.
    termios t{};
    QCOMPARE(::tcgetattr(m_line, &t), 0);
    cfsetispeed(&t, speed);
    cfsetospeed(&t, speed);
    QCOMPARE(::tcsetattr(m_line, TCSANOW, &t), 0);
}

void TestSimProcess::rawExchanges_data() {
    QTest::addColumn<QList<Piece>>("pieces");
    QTest::addColumn<QByteArray>("reply");

    const QByteArray read4 = withCrc("010300040001");
    const QByteArray coefficient100 = withCrc("0103020064");
    const QByteArray moveTo5 = withCrc("01060B000005");

    QTest::newRow("read") << QList<Piece>{{0, read4}} << coefficient100;
    QTest::newRow("address read") << QList<Piece>{{0, QByteArray::fromHex("FA2502000001"
                                                                          "99FE")}}
                                  << withCrc("01250101");
    // Two replies are expected back to back: the address change answered from station 5, then the
    // read at the new address. The pause separates the two requests on the line.
    QTest::newRow("address change then read at new address")
        << QList<Piece>{{0, moveTo5}, {50, withCrc("050300040001")}}
        << withCrc("05060105") + withCrc("0503020064");
    QTest::newRow("garbage before frame")
        << QList<Piece>{{0, QByteArray::fromHex("00FF13") + read4}} << coefficient100;
    QTest::newRow("frame in pieces")
        << QList<Piece>{{0, read4.left(3)}, {10, read4.mid(3)}} << coefficient100;
    // A 150 ms gap inside a frame makes the simulator discard both halves, so only the whole frame
    // sent after the next gap gets the single expected reply.
    QTest::newRow("frame split by silence ignored, next one answered")
        << QList<Piece>{{0, read4.left(5)}, {150, read4.mid(5)}, {150, read4}} << coefficient100;
}

void TestSimProcess::rawExchanges() {
    QFETCH(QList<Piece>, pieces);
    QFETCH(QByteArray, reply);

    startSim({});
    openLine();
    for (const Piece &piece : pieces) {
        QThread::msleep(static_cast<unsigned long>(piece.pauseMs));
        QCOMPARE(::write(m_line, piece.bytes.constData(), piece.bytes.size()), piece.bytes.size());
    }
    // Reading exactly the reply's size and then watching 200 ms more catches both a wrong reply
    // and an extra one.
    QCOMPARE(readFor(m_line, 2000, reply.size()).toHex(' '), reply.toHex(' '));
    QCOMPARE(readFor(m_line, 200), QByteArray()); // nothing more
}

void TestSimProcess::lineFaults_data() {
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("changedBytes"); // in the reply
    QTest::addColumn<int>("minExtra");     // bytes after the reply
    QTest::addColumn<int>("maxExtra");
    QTest::addColumn<bool>("silent");

    // At probability 1 each fault happens on every reply: --corrupt changes exactly one byte,
    // --noise appends 1 to 4 stray bytes, and --drop sends nothing.
    QTest::newRow("clean, paced by the line")
        << QStringList{"--line-delay", "--baud", "1200"} << 0 << 0 << 0 << false;
    QTest::newRow("corrupt") << QStringList{"--corrupt", "1"} << 1 << 0 << 0 << false;
    QTest::newRow("noise") << QStringList{"--noise", "1"} << 0 << 1 << 4 << false;
    QTest::newRow("drop") << QStringList{"--drop", "1"} << 0 << 0 << 0 << true;
}

void TestSimProcess::lineFaults() {
    QFETCH(QStringList, options);
    QFETCH(int, changedBytes);
    QFETCH(int, minExtra);
    QFETCH(int, maxExtra);
    QFETCH(bool, silent);

    // A fixed seed makes the random choices repeat from run to run.
    startSim(options + QStringList{"--seed", "9"});
    openLine();
    // The reply to the five-register read of the defaults is 15 bytes with CRC. The silent row
    // waits only 500 ms for it.
    const QByteArray expected = withCrc("01030A02E602E609C400000064");
    const QByteArray request = withCrc("010300000005");
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(::write(m_line, request.constData(), request.size()), request.size());
    const QByteArray reply = readFor(m_line, silent ? 500 : 3000, expected.size());
    if (silent) {
        QCOMPARE(reply, QByteArray());
        return;
    }
    QCOMPARE(reply.size(), expected.size());
    int changed = 0;
    for (qsizetype i = 0; i < reply.size(); ++i)
        changed += reply[i] != expected[i];
    QCOMPARE(changed, changedBytes);
    // The stray bytes follow the reply at once; wait for the fewest there must be, then look
    // for more.
    QByteArray extraBytes = minExtra > 0 ? readFor(m_line, 2000, minExtra) : QByteArray();
    extraBytes += readFor(m_line, 300);
    const qsizetype extra = extraBytes.size();
    QVERIFY2(extra >= minExtra && extra <= maxExtra, qPrintable(QString::number(extra)));
    if (options.contains("--line-delay")) // 23 characters of 10 bits at 1200 baud, plus 2 ms
        QVERIFY2(clock.elapsed() >= 190, qPrintable(QString::number(clock.elapsed())));
}

void TestSimProcess::stops_data() {
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("how");

    QTest::newRow("SIGTERM") << QStringList{} << "SIGTERM";
    QTest::newRow("SIGINT") << QStringList{} << "SIGINT";
    // Quit and EOF need --stdin-control, since without it stdin is not watched. Every way must end
    // with exit code 0 and the link removed.
    QTest::newRow("quit command") << QStringList{"--stdin-control"} << "quit";
    QTest::newRow("stdin EOF") << QStringList{"--stdin-control"} << "EOF";
}

void TestSimProcess::stops() {
    QFETCH(QStringList, options);
    QFETCH(QString, how);

    startSim(options);
    QVERIFY(isSymlink(m_link));
    if (how == "SIGTERM")
        ::kill(static_cast<pid_t>(m_sim->processId()), SIGTERM);
    else if (how == "SIGINT")
        ::kill(static_cast<pid_t>(m_sim->processId()), SIGINT);
    else if (how == "quit")
        m_sim->write("quit\n");
    else
        m_sim->closeWriteChannel();
    QVERIFY(m_sim->waitForFinished(5000));
    QCOMPARE(m_sim->exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_sim->exitCode(), 0);
    QVERIFY(!isSymlink(m_link));
}

void TestSimProcess::stdinControlSetsPh() {
    startSim({"--stdin-control"});
    openLine();
    // Reads register 1, the raw reading: at gain 1.06 and pH 4.00 it is 424 (0x01A8).
    const QByteArray readRaw = withCrc("010300010001");

    m_sim->write("ph 4.00\n");
    QCOMPARE(nextSimLine(), QStringLiteral("ok ph 4.00"));
    QCOMPARE(::write(m_line, readRaw.constData(), 8), 8);
    QCOMPARE(readFor(m_line, 2000, 7).toHex(' '), withCrc("01030201A8").toHex(' ')); // 424

    m_sim->write("ph neutral\n");
    QVERIFY(nextSimLine().startsWith(QLatin1String("error ")));
    m_sim->write("ph 400\n"); // 1.06 * 400 * 100 does not fit a register
    QVERIFY(nextSimLine().startsWith(QLatin1String("error ")));
    // The refused commands left the solution at pH 4, so the raw reading is still 424.
    QCOMPARE(::write(m_line, readRaw.constData(), 8), 8);
    QCOMPARE(readFor(m_line, 2000, 7).toHex(' '), withCrc("01030201A8").toHex(' '));
}

void TestSimProcess::stdinControlLosesChosenFrames() {
    startSim({"--stdin-control"});
    openLine();
    const QByteArray write106 = withCrc("01060A04006A");
    const QByteArray write100 = withCrc("01060A040064");
    const QByteArray readCoefficient = withCrc("010300040001");
    // Reads the coefficient register. A failed write yields a marker text, so the comparison fails
    // on it instead of waiting for a reply.
    auto coefficient = [&] {
        if (::write(m_line, readCoefficient.constData(), 8) != 8)
            return QByteArray("write failed");
        return readFor(m_line, 2000, 7).toHex(' ');
    };

    // A dropped reply: the write is carried out, unanswered.
    m_sim->write("drop 1\n");
    QCOMPARE(nextSimLine(), QStringLiteral("ok drop 1"));
    QCOMPARE(::write(m_line, write106.constData(), 8), 8);
    QCOMPARE(readFor(m_line, 300), QByteArray());
    QCOMPARE(coefficient(), withCrc("010302006A").toHex(' '));

    // A lost request, counted from the next one: the second write is never carried out.
    m_sim->write("lose 2\n");
    QCOMPARE(nextSimLine(), QStringLiteral("ok lose 2"));
    // This read is request 1 after 'lose 2' and is answered. The write of 100 is request 2, which
    // is lost, so the coefficient stays 106.
    QCOMPARE(coefficient(), withCrc("010302006A").toHex(' '));
    QCOMPARE(::write(m_line, write100.constData(), 8), 8);
    QCOMPARE(readFor(m_line, 300), QByteArray());
    QCOMPARE(coefficient(), withCrc("010302006A").toHex(' '));

    m_sim->write("drop 3-1\n");
    QVERIFY(nextSimLine().startsWith(QLatin1String("error ")));
}

// Three sensors on one line: each keeps its own solution, a muted one is silent while the others
// answer, and it comes back as it was.
void TestSimProcess::servesABusOfStations() {
    startSim({"--address", "1,2,5", "--stdin-control"});
    openLine();
    // Reads register 1 of the station given as two hex digits. A silent station costs the full 500
    // ms wait and gives an empty result.
    auto raw = [&](const char *station) {
        const QByteArray request = withCrc(QByteArray(station) + "0300010001");
        if (::write(m_line, request.constData(), 8) != 8)
            return QByteArray("write failed");
        return readFor(m_line, 500, 7).toHex(' ');
    };
    const QByteArray silent;

    // With a station number, ph changes only that station's solution.
    m_sim->write("ph 2 4.00\n");
    QCOMPARE(nextSimLine(), QStringLiteral("ok ph 2 4.00"));
    QCOMPARE(raw("01"), withCrc("01030202E6").toHex(' ')); // 742: still pH 7
    QCOMPARE(raw("02"), withCrc("02030201A8").toHex(' ')); // 424: pH 4
    QCOMPARE(raw("05"), withCrc("05030202E6").toHex(' '));
    // Station 3 is not on this bus and never answers.
    QCOMPARE(raw("03"), silent);

    m_sim->write("mute 2\n");
    QCOMPARE(nextSimLine(), QStringLiteral("ok mute 2"));
    QCOMPARE(raw("02"), silent);
    QCOMPARE(raw("05"), withCrc("05030202E6").toHex(' '));

    // The address read is heard by every station on the line: answered only while one is.
    const QByteArray addressRead = withCrc("FA2502000001");
    QCOMPARE(::write(m_line, addressRead.constData(), 8), 8);
    // Stations 1 and 5 are still listening, so the address read gets no reply.
    QCOMPARE(readFor(m_line, 300), QByteArray());
    m_sim->write("mute 1\nmute 5\nunmute 2\n");
    QCOMPARE(nextSimLine(), QStringLiteral("ok mute 1"));
    QCOMPARE(nextSimLine(), QStringLiteral("ok mute 5"));
    QCOMPARE(nextSimLine(), QStringLiteral("ok unmute 2"));
    QCOMPARE(::write(m_line, addressRead.constData(), 8), 8);
    // Only station 2 is unmuted, so it alone answers the address read, with 2.
    QCOMPARE(readFor(m_line, 2000, 7).toHex(' '), withCrc("02250102").toHex(' '));
    QCOMPARE(raw("02"), withCrc("02030201A8").toHex(' ')); // back with its own solution
    QCOMPARE(raw("01"), silent);

    // Without an address the solution changes under every electrode.
    m_sim->write("unmute 1\nph 9.18\n");
    QCOMPARE(nextSimLine(), QStringLiteral("ok unmute 1"));
    QCOMPARE(nextSimLine(), QStringLiteral("ok ph 9.18"));
    QCOMPARE(raw("01"), withCrc("01030203CD").toHex(' ')); // 973
    QCOMPARE(raw("02"), withCrc("02030203CD").toHex(' '));

    // Station 3 is not on this bus and 248 is past the highest address, so each command gets an
    // error line.
    for (const char *refused : {"ph 3 7\n", "mute 3\n", "unmute 248\n"}) {
        m_sim->write(refused);
        const QString answer = nextSimLine();
        QVERIFY2(answer.startsWith(QLatin1String("error ")), qPrintable(answer));
    }
}

// A client that dies holding the line in exclusive mode (as a serial library opens it) must not
// lock every later user out: the sensor outlives its clients.
void TestSimProcess::killedClientLeavesNoExclusiveMode() {
    startSim({"--verbose"});
    // The pipe reports whether the child got the line in exclusive mode. The parent closes the
    // write end so its read sees end of file if the child dies before writing.
    int ready[2];
    QCOMPARE(::pipe(ready), 0);
    const QByteArray device = QFile::encodeName(m_link);
    const pid_t client = ::fork();
    QVERIFY(client >= 0);
    // The child opens the line, sets TIOCEXCL, reports, then waits in pause until killed. _exit
    // keeps it from running the forked test process's exit handlers.
    if (client == 0) {
        const int fd = ::open(device.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        const char held = fd >= 0 && ::ioctl(fd, TIOCEXCL) == 0 ? 'y' : 'n';
        if (::write(ready[1], &held, 1) == 1)
            ::pause();
        ::_exit(1);
    }
    ::close(ready[1]);
    char held = 0;
    const ssize_t got = ::read(ready[0], &held, 1);
    ::close(ready[0]);
    ::kill(client, SIGKILL);
    ::waitpid(client, nullptr, 0);
    QCOMPARE(got, ssize_t(1));
    QCOMPARE(held, 'y');

    // The sensor notices the last client gone before anyone opens the line again.
    QString log;
    const QDeadlineTimer deadline(5000);
    while (!log.contains(QLatin1String("line closed by its last client")) &&
           !deadline.hasExpired()) {
        // Gathers stderr in 100 ms waits until the message appears or 5 s pass.
        m_sim->waitForReadyRead(100);
        log += QString::fromUtf8(m_sim->readAllStandardError());
    }
    QVERIFY2(log.contains(QLatin1String("line closed by its last client")), qPrintable(log));
    // A user without root's privilege would be refused (EBUSY) while exclusive mode stays set;
    // root is not, and can ask.
    const int fd = ::open(device.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    QVERIFY2(fd >= 0, strerror(errno));
    int exclusive = -1;
    // TIOCGEXCL reporting 0 shows that the flag set by the killed client no longer holds on the
    // line.
    const int asked = ::ioctl(fd, TIOCGEXCL, &exclusive);
    ::close(fd);
    QCOMPARE(asked, 0);
    QCOMPARE(exclusive, 0);
}

// Without --stdin-control stdin is not watched: a closed stdin must not stop the sensor.
void TestSimProcess::ignoresStdinWithoutControl() {
    startSim({});
    // waitForFinished returning false after 300 ms means the simulator is still running after its
    // stdin closed.
    m_sim->closeWriteChannel();
    QVERIFY(!m_sim->waitForFinished(300));
}

void TestSimProcess::linkReplacesOnlyALink() {
    QVERIFY(QFile::link(QStringLiteral("/nonexistent-old-device"), m_link));
    startSim({}); // checks the link now points at the new device
    ::kill(static_cast<pid_t>(m_sim->processId()), SIGTERM);
    QVERIFY(m_sim->waitForFinished(5000));
    QCOMPARE(m_sim->exitCode(), 0);

    // A regular file at the link path is not replaced: the simulator exits with code 1 and leaves
    // the file as it was.
    QFile regular(m_link);
    QVERIFY(regular.open(QIODevice::WriteOnly));
    regular.close();
    QProcess refused;
    refused.start(QStringLiteral(QX_SIM_PATH), {"--link", m_link});
    QVERIFY(refused.waitForFinished(5000));
    QCOMPARE(refused.exitCode(), 1);
    QVERIFY(QFileInfo(m_link).isFile() && !isSymlink(m_link));
}

// The sensor at 9600 baud: a line at 19200 hears a garbled reply, and a write sent at that rate is
// not carried out.
void TestSimProcess::strictBaudGarblesOtherRates() {
    startSim({"--strict-baud", "--baud", "9600"});
    openLine();
    const QByteArray readCoefficient = withCrc("010300040001");
    const QByteArray coefficient100 = withCrc("0103020064");

    setLineSpeed(B9600);
    QCOMPARE(::write(m_line, readCoefficient.constData(), 8), 8);
    QCOMPARE(readFor(m_line, 2000, 7).toHex(' '), coefficient100.toHex(' '));

    setLineSpeed(B19200);
    QCOMPARE(::write(m_line, readCoefficient.constData(), 8), 8);
    // Twice as many bytes as the sensor sent at half the rate. Each answer is waited for in full
    // before the line changes again: the sensor takes the rate the line has when it answers.
    const QByteArray heard = readFor(m_line, 2000, 14);
    QCOMPARE(heard.size(), 14);
    QVERIFY(!heard.contains(coefficient100));
    const QByteArray write106 = withCrc("01060A04006A");
    QCOMPARE(::write(m_line, write106.constData(), 8), 8);
    // The 8-byte echo of the write arrives as 16 bytes for the same reason.
    const QByteArray heardEcho = readFor(m_line, 2000, 16);
    QCOMPARE(heardEcho.size(), 16);
    QVERIFY(!heardEcho.contains(write106));
    QCOMPARE(readFor(m_line, 100), QByteArray()); // nothing more

    // Back at 9600 the coefficient still reads 100, so the write sent at 19200 changed nothing.
    setLineSpeed(B9600);
    QCOMPARE(::write(m_line, readCoefficient.constData(), 8), 8);
    QCOMPARE(readFor(m_line, 2000, 7).toHex(' '), coefficient100.toHex(' '));
}

TestSimProcess::MbpollRun TestSimProcess::mbpoll(const QStringList &arguments) {
    // RTU at the simulator's address, references from 0, one poll, 1 s timeout.
    const QStringList common{"-m", "rtu", "-b", "9600", "-P", "none",
                             "-a", "1",   "-0", "-1",   "-o", "1"};
    QProcess process;
    // Merged channels put mbpoll's error messages into output for the exception and fault tests.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(m_mbpoll, common + arguments);
    MbpollRun run;
    // A hung mbpoll is killed after 10 s; exitCode stays -1 and output says why.
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished();
        run.output = QStringLiteral("mbpoll did not finish");
        return run;
    }
    run.exitCode = process.exitCode();
    run.output = QString::fromUtf8(process.readAll());
    // Matches lines such as '[3]: 0', capturing the reference and a possibly negative value. QMap
    // keeps references ascending, so values() comes out in register order.
    static const QRegularExpression valueLine(QStringLiteral("^\\[(\\d+)\\]:\\s+(-?\\d+)\\s*$"),
                                              QRegularExpression::MultilineOption);
    for (auto it = valueLine.globalMatch(run.output); it.hasNext();) {
        const auto match = it.next();
        run.values.insert(match.captured(1).toInt(), match.captured(2).toInt());
    }
    return run;
}

void TestSimProcess::mbpollReadsRegisters_data() {
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("table"); // mbpoll -t: 4 holding (function 3), 3 input (function 4)
    QTest::addColumn<QList<int>>("values");

    const QList<int> defaults = sensordefaults::kRegisters;
    QTest::newRow("holding") << QStringList{} << "4" << defaults;
    QTest::newRow("input") << QStringList{} << "3" << defaults;
    QTest::newRow("paced by the line") << QStringList{"--line-delay"} << "4" << defaults;
    QTest::newRow("stray bytes after replies") << QStringList{"--noise", "1"} << "4" << defaults;
    // At gain 1 and pH 4 both the reported and the raw register hold 4 * 100 = 400.
    QTest::newRow("pH 4 at unit gain")
        << QStringList{"--ph", "4", "--gain", "1"} << "4" << QList<int>{400, 400, 2500, 0, 100};
    // The simulator sits at station 7 while mbpoll asks station 1, so nothing answers and no
    // values are printed.
    QTest::newRow("other address")
        << QStringList{"--address", "7"} << "4" << QList<int>{}; // mbpoll asks station 1
}

void TestSimProcess::mbpollReadsRegisters() {
    QX_REQUIRE_PEER(!m_mbpoll.isEmpty(), kMbpollMissing);
    QFETCH(QStringList, options);
    QFETCH(QString, table);
    QFETCH(QList<int>, values);

    startSim(options);
    const MbpollRun run = mbpoll({"-t", table, "-r", "0", "-c", "5", m_link});
    QVERIFY2(run.values.values() == values, qPrintable(run.output));
    // mbpoll must succeed exactly when values are expected.
    QCOMPARE(run.exitCode == 0, !values.isEmpty());
    if (!values.isEmpty())
        QCOMPARE(run.values.keys(), (QList<int>{0, 1, 2, 3, 4}));
}

void TestSimProcess::mbpollWritesCoefficient() {
    QX_REQUIRE_PEER(!m_mbpoll.isEmpty(), kMbpollMissing);
    startSim({});
    // Register 2564 is 0x0A04, the coefficient register; the value to write follows the device.
    const MbpollRun write = mbpoll({"-t", "4", "-r", "2564", m_link, "106"}); // 0x0A04
    QVERIFY2(write.exitCode == 0 && write.output.contains("Written 1 references"),
             qPrintable(write.output));
    const MbpollRun read = mbpoll({"-t", "4", "-r", "0", "-c", "5", m_link});
    // The reported pH becomes 742 * 100 / 106 = 700, while the raw 742 and the other defaults stay
    // and the coefficient reads back 106.
    QVERIFY2(read.values.values() == (QList<int>{700, 742, 2500, 0, 106}), qPrintable(read.output));
}

void TestSimProcess::mbpollGetsExceptions_data() {
    QTest::addColumn<QStringList>("arguments"); // the device is appended, then the values
    QTest::addColumn<QStringList>("values");
    QTest::addColumn<QString>("message");

    // mbpoll prints the Modbus exception names: code 2 for addresses outside the map, and code 3
    // for refused values such as coefficient 0 or address 36 at register 2816 (0x0B00).
    QTest::newRow("read unknown register")
        << QStringList{"-r", "10"} << QStringList{} << "Illegal data address";
    QTest::newRow("read past the map")
        << QStringList{"-r", "4", "-c", "2"} << QStringList{} << "Illegal data address";
    QTest::newRow("write unknown register")
        << QStringList{"-r", "2565"} << QStringList{"1"} << "Illegal data address";
    QTest::newRow("write coefficient 0")
        << QStringList{"-r", "2564"} << QStringList{"0"} << "Illegal data value";
    QTest::newRow("write address 36")
        << QStringList{"-r", "2816"} << QStringList{"36"} << "Illegal data value";
}

void TestSimProcess::mbpollGetsExceptions() {
    QX_REQUIRE_PEER(!m_mbpoll.isEmpty(), kMbpollMissing);
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, values);
    QFETCH(QString, message);

    startSim({});
    // mbpoll writes when values follow the device, and reads otherwise.
    const MbpollRun run = mbpoll(QStringList{"-t", "4"} + arguments + QStringList{m_link} + values);
    QVERIFY2(run.exitCode != 0 && run.output.contains(message), qPrintable(run.output));
    QVERIFY(run.values.isEmpty());
}

void TestSimProcess::mbpollSeesLineFaults_data() {
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("message");

    // With --drop 1 mbpoll times out after its 1 s limit; a corrupted reply fails its check, with
    // seed 1 fixing which byte changes.
    QTest::newRow("dropped reply") << QStringList{"--drop", "1"} << "timed out";
    QTest::newRow("corrupted reply") << QStringList{"--corrupt", "1", "--seed", "1"} << "failed";
}

void TestSimProcess::mbpollSeesLineFaults() {
    QX_REQUIRE_PEER(!m_mbpoll.isEmpty(), kMbpollMissing);
    QFETCH(QStringList, options);
    QFETCH(QString, message);

    startSim(options);
    const MbpollRun run = mbpoll({"-t", "4", "-r", "0", "-c", "5", m_link});
    QVERIFY2(run.exitCode != 0 && run.output.contains(message), qPrintable(run.output));
    QVERIFY(run.values.isEmpty());
}

// GUILESS creates the QCoreApplication that QProcess works with, and no GUI is needed.
QTEST_GUILESS_MAIN(TestSimProcess)
#include "tst_simprocess.moc"
