// The command-line master's line over a pseudo-terminal, a thread of the test playing the device:
// the 3.5-character silence between frames is kept, also when the same port is opened again.
#include "serial/MasterLine.h"
#include "tests/support/PtyPair.h"
#include "tests/support/ReferenceCrc.h"

#include <QElapsedTimer>
#include <QTest>

#include <atomic>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace {

// Answers every 8-byte request on the pty's master end with one register's value. Raw reads on
// the descriptor: the test's own thread is blocked in MasterLine meanwhile.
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

// 3.5 characters of 11 bits at 1200 baud: long enough to tell apart from scheduling noise.
constexpr int kBaud = 1200;
constexpr qint64 kSilenceNs = 3'500'000'000LL * 11 / kBaud;

MasterLine::Exchange readOne(MasterLine &line) {
    return line.transact(modbus::measurementQueryBody(1, 3, 0, 1), {1, 3, 7}, 2000);
}

} // namespace

class TstMasterLine : public QObject {
    Q_OBJECT
private slots:
    void silenceIsKeptBetweenFrames();
};

void TstMasterLine::silenceIsKeptBetweenFrames() {
    PtyPair pty;
    QX_REQUIRE_PTY(pty);
    Device device(pty.masterFd());
    MasterLine line;
    QVERIFY(line.open(pty.slaveName(), kBaud).ok());
    QVERIFY(readOne(line).accepted());

    // Only a lower bound is asserted: a busy machine can make the wait longer, never shorter.
    // The line's clock restarts just before transact returns, so the gap measured from here on
    // is at most a few microseconds shorter than the one the line keeps.
    constexpr qint64 kSlackNs = 200'000;
    QElapsedTimer sinceReply;
    sinceReply.start();
    QVERIFY(readOne(line).accepted());
    QCOMPARE_GE(sinceReply.nsecsElapsed(), kSilenceNs - kSlackNs);

    // Opening the same port again does not forget the frame just received.
    sinceReply.restart();
    QVERIFY(line.open(pty.slaveName(), kBaud).ok());
    QVERIFY(readOne(line).accepted());
    QCOMPARE_GE(sinceReply.nsecsElapsed(), kSilenceNs - kSlackNs);
}

QTEST_GUILESS_MAIN(TstMasterLine)
#include "tst_masterline.moc"
