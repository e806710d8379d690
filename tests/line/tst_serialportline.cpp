// The master's serial line over a pseudo-terminal, a thread of the test playing the device:
// the 3.5-character silence between frames is kept, also when the same port is opened again; a
// device is held by one opener whatever name reaches it; a stop request ends a wait at once.
#include "line/SerialPortLine.h"
#include "master/SensorMaster.h"
#include "tests/support/PtyPair.h"
#include "tests/support/ReferenceCrc.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

namespace {

// Answers every 8-byte request on the pty's master end with one register's value. Raw reads on
// the descriptor: the test's own thread is blocked in the line meanwhile.
class Device {
public:
    explicit Device(int fd) : m_thread([this, fd] { serve(fd); }) {}
    ~Device() {
        m_stop = true;
        m_thread.join();
    }

private:
    void serve(int fd) {
        const QByteArray reply = withCrc("0103" "02" "002A");
        QByteArray request;
        while (!m_stop) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0)
                continue;
            char byte = 0;
            if (::read(fd, &byte, 1) != 1)
                continue;
            request.append(byte);
            if (request.size() == 8) {
                request.clear();
                if (::write(fd, reply.constData(), size_t(reply.size())) != reply.size())
                    return;
            }
        }
    }

    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// 3.5 characters of 10 bits (8N1) at 1200 baud: long enough to tell apart from scheduling noise.
constexpr int kBaud = 1200;
constexpr qint64 kSilenceNs = 3'500'000'000LL * 10 / kBaud;

// Register 0 of station 1, asked once with 2 s of patience.
master::Outcome<std::uint16_t> readOne(line::SerialPortLine &line) {
    return master::SensorMaster(line, {2000, 0}).readRegister(1, 0);
}

// A path of at least `length` characters inside dir, through nested folders (one name holds at
// most 255 bytes); the folders are made.
QString longPathIn(const QTemporaryDir &dir, int length) {
    QString path = dir.path();
    while (path.size() + 1 + 100 < length) {
        path += QLatin1Char('/') + QString(99, QLatin1Char('d'));
        QDir().mkpath(path);
    }
    return path + QLatin1Char('/') + QString(int(qMax<qsizetype>(1, length - path.size() - 1)), QLatin1Char('p'));
}

// The device opened again by the test, as a program that knows nothing of Qt's lock files would.
struct OwnDescriptor {
    int fd;
    explicit OwnDescriptor(const QString &device)
        : fd(::open(QFile::encodeName(device).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK)) {}
    ~OwnDescriptor() {
        if (fd >= 0)
            ::close(fd);
    }
    // True when this descriptor could take the device's advisory lock (then held until release).
    bool tryLock() const { return ::flock(fd, LOCK_EX | LOCK_NB) == 0; }
    void release() const { ::flock(fd, LOCK_UN); }
};

} // namespace

class TstSerialPortLine : public QObject {
    Q_OBJECT
private slots:
    void silenceIsKeptBetweenFrames();
    void deviceIsHeldWhateverNameReachesIt();
    void longPathOpensOrSaysWhy();
    void stopRequestEndsTheWait();
};

void TstSerialPortLine::silenceIsKeptBetweenFrames() {
    PtyPair pty;
    QX_REQUIRE_PTY(pty);
    Device device(pty.masterFd());
    line::SerialPortLine line;
    QVERIFY(line.open(pty.slaveName(), kBaud).ok());
    QVERIFY(readOne(line).ok());

    // Only a lower bound is asserted: a busy machine can make the wait longer, never shorter.
    // The line's clock restarts just before its last receive returns, so the gap measured from
    // here on is at most a few microseconds shorter than the one the line keeps.
    constexpr qint64 kSlackNs = 200'000;
    QElapsedTimer sinceReply;
    sinceReply.start();
    QVERIFY(readOne(line).ok());
    QCOMPARE_GE(sinceReply.nsecsElapsed(), kSilenceNs - kSlackNs);

    // Opening the same port again does not forget the frame just received.
    sinceReply.restart();
    QVERIFY(line.open(pty.slaveName(), kBaud).ok());
    QVERIFY(readOne(line).ok());
    QCOMPARE_GE(sinceReply.nsecsElapsed(), kSilenceNs - kSlackNs);
}

void TstSerialPortLine::deviceIsHeldWhateverNameReachesIt() {
    PtyPair pty;
    QX_REQUIRE_PTY(pty);
    QTemporaryDir dir;
    const QString link = dir.filePath(QStringLiteral("sensor"));
    QVERIFY(QFile::link(pty.slaveName(), link));
    // Opened before the line takes the port: a terminal's exclusive mode would refuse it later
    // to anyone but root.
    const OwnDescriptor other(pty.slaveName());
    QVERIFY2(other.fd >= 0, strerror(errno));

    line::SerialPortLine first;
    QVERIFY(first.open(link, kBaud).ok());
    QCOMPARE(first.device(), pty.slaveName());
    // The same device under its own name, and under the link again: refused, also to root.
    line::SerialPortLine second;
    for (const QString &name : {pty.slaveName(), link}) {
        const line::OpenResult r = second.open(name, kBaud);
        QCOMPARE(r.failure, line::OpenFailure::Busy);
        QVERIFY2(r.message.contains(QLatin1String("busy")), qPrintable(r.message));
    }
    // The line holds the descriptor lock too, so a program with another lock folder stays out.
    QVERIFY(!other.tryLock());
    QCOMPARE(errno, EWOULDBLOCK);

    // Held by that descriptor lock alone (no lock file anywhere), the device is still refused.
    first.close();
    QVERIFY(other.tryLock());
    QCOMPARE(second.open(link, kBaud).failure, line::OpenFailure::Busy);
    other.release();
    QVERIFY(second.open(link, kBaud).ok());
    Device device(pty.masterFd());
    QVERIFY(readOne(second).ok());
}

void TstSerialPortLine::longPathOpensOrSaysWhy() {
    PtyPair pty;
    QX_REQUIRE_PTY(pty);
    QTemporaryDir dir;
    // A link of 260 characters reaches the device by its short name, and opens.
    const QString link = longPathIn(dir, 260);
    QVERIFY(QFile::link(pty.slaveName(), link));
    line::SerialPortLine line;
    const line::OpenResult opened = line.open(link, kBaud);
    QVERIFY2(opened.ok(), qPrintable(opened.message));
    line.close();

    // A path that is itself that long cannot be locked; that is the reason given, not "busy".
    const QString file = longPathIn(dir, 300);
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.close();
    const line::OpenResult refused = line.open(file, kBaud);
    QVERIFY(!refused.ok());
    QVERIFY(refused.failure != line::OpenFailure::Busy);
    QVERIFY2(refused.message.contains(QLatin1String("too long")), qPrintable(refused.message));
}

void TstSerialPortLine::stopRequestEndsTheWait() {
    PtyPair pty;
    QX_REQUIRE_PTY(pty);
    line::SerialPortLine line;
    QElapsedTimer clock;
    bool stopNow = false;
    line.setStopCheck([&] { return stopNow || clock.elapsed() > 300; });
    QVERIFY(line.open(pty.slaveName(), kBaud).ok());

    // The device never answers; the request asks for 10 s of patience.
    clock.start();
    master::SensorMaster patient(line, {10000, 2});
    const auto stopped = patient.readRegister(1, 0);
    QCOMPARE(stopped.fault.failure, master::Failure::Stopped);
    QCOMPARE(stopped.attempts, 1); // not retried
    QCOMPARE_LT(clock.elapsed(), 3000);
    QCOMPARE(pty.readExactly(8, 1000).size(), 8); // it was sent

    // Asked to stop before the request, the line sends nothing.
    stopNow = true;
    QCOMPARE(patient.readRegister(1, 0).fault.failure, master::Failure::Stopped);
    QCOMPARE(pty.readAvailable(300), QByteArray());
    QVERIFY(line.isOpen());
}

QTEST_GUILESS_MAIN(TstSerialPortLine)
#include "tst_serialportline.moc"
