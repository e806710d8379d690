// A gateway's TCP line in the test's own process, against scripted peers on loopback: a slow
// handshake, one that never ends, a stop during it, and the check for a gateway that closes a new
// connection at once (bounded in memory and in time).
#include "line/TcpLine.h"
#include "tests/line/HeapUse.h"
#include "tests/line/ScriptedPeer.h"

#include <QElapsedTimer>
#include <QtTest>
#include <algorithm>
#include <atomic>
#include <thread>

namespace {

QString addressOf(const ScriptedPeer &peer) {
    return QStringLiteral("tcp://127.0.0.1:%1").arg(peer.port());
}

} // namespace

class tst_TcpLine : public QObject {
    Q_OBJECT
private slots:
    void handshake_data();
    void handshake();
    void refusalCheckDropsWhatComesUnasked();
    void refusalCheckNeverWaitsWithoutEnd();
};

void tst_TcpLine::handshake_data() {
    QTest::addColumn<int>("script");
    QTest::addColumn<int>("stopAfterMs");
    QTest::addColumn<bool>("connects");
    QTest::addColumn<int>("minMs");
    QTest::addColumn<int>("maxMs");
    QTest::addColumn<QString>("message");
    // The first SYN is dropped and sent again after 1 s: far slower than one wait slice.
    QTest::newRow("slow handshake")
        << int(ScriptedPeer::Script::AcceptLate) << -1 << true << 500 << 2900 << QString();
    QTest::newRow("no handshake") << int(ScriptedPeer::Script::NeverAccept) << -1 << false << 2900
                                  << 10000 << "no connection within 3000 ms";
    QTest::newRow("stopped during it")
        << int(ScriptedPeer::Script::NeverAccept) << 300 << false << 0 << 1500 << QString();
}

void tst_TcpLine::handshake() {
    QFETCH(int, script);
    QFETCH(int, stopAfterMs);
    QFETCH(bool, connects);
    QFETCH(int, minMs);
    QFETCH(int, maxMs);
    QFETCH(QString, message);
    ScriptedPeer peer(ScriptedPeer::Script(script), 300);
    QVERIFY(peer.listening());
    line::TcpLine line;
    QElapsedTimer clock;
    clock.start();
    if (stopAfterMs >= 0)
        line.setStopCheck([&] { return clock.elapsed() >= stopAfterMs; });
    const line::OpenResult r = line.open(addressOf(peer), 9600);
    const qint64 tookMs = clock.elapsed();
    QVERIFY2(r.ok() == connects, qPrintable(r.message));
    QVERIFY2(tookMs >= minMs && tookMs <= maxMs, qPrintable(QString::number(tookMs)));
    QVERIFY2(r.message.contains(message), qPrintable(r.message));
}

// A gateway that streams junk as soon as a client connects: the check reads it all for a second,
// and must hold no more than a few reads of it at a time.
void tst_TcpLine::refusalCheckDropsWhatComesUnasked() {
    if (liveHeapBytes() < 0)
        QSKIP("no count of the heap on this system");
    ScriptedPeer peer(ScriptedPeer::Script::StreamJunk, 0);
    QVERIFY(peer.listening());
    line::TcpLine line;
    line.setRefusalCheckMs(1000);
    const qint64 before = liveHeapBytes();
    std::atomic<bool> opening{true};
    std::atomic<qint64> peak{before};
    std::thread sampler([&] {
        while (opening) {
            peak = std::max(peak.load(), liveHeapBytes());
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    const line::OpenResult r = line.open(addressOf(peer), 9600);
    opening = false;
    sampler.join();
    QVERIFY2(r.ok(), qPrintable(r.message));
    const qint64 grewBy = peak - before;
    QVERIFY2(grewBy < 32 * 1024 * 1024,
             qPrintable(QStringLiteral("the heap grew by %1 MB").arg(grewBy / (1024 * 1024))));
}

// The check's last wait is taken from the time left after a stop check that itself takes time
// (here 2.5 ms against a 1 ms check): a wait of -1 would last until the gateway's close at 3 s.
// The wait comes out at exactly -1 only when the clock reads 2 ms then, which a busy machine
// sometimes misses; twenty tries make it all but certain.
void tst_TcpLine::refusalCheckNeverWaitsWithoutEnd() {
    for (int attempt = 0; attempt < 20; ++attempt) {
        ScriptedPeer peer(ScriptedPeer::Script::SilentThenClose, 3000);
        QVERIFY(peer.listening());
        line::TcpLine line;
        line.setRefusalCheckMs(1);
        line.setStopCheck([] {
            QElapsedTimer spin;
            spin.start();
            while (spin.nsecsElapsed() < 2'500'000) {
            }
            return false;
        });
        QElapsedTimer clock;
        clock.start();
        const line::OpenResult r = line.open(addressOf(peer), 9600);
        QVERIFY2(r.ok(), qPrintable(r.message));
        QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
    }
}

QTEST_GUILESS_MAIN(tst_TcpLine)
#include "tst_tcpline.moc"
