// The line an address names, made with its owner's options: the framing the far end speaks, a
// one-client gateway's refusal reported at open only when the refusal check is asked for, and the
// stop check reaching the backend's waits.
#include "line/LineFor.h"
#include "tests/line/ScriptedPeer.h"
#include "tests/support/PtyPair.h"

#include <QtTest>

class tst_LineFor : public QObject {
    Q_OBJECT
private slots:
    void gatewayLine_data();
    void gatewayLine();
    void serialLineTakesTheStop();
};

void tst_LineFor::gatewayLine_data() {
    QTest::addColumn<QString>("scheme");
    QTest::addColumn<int>("script");
    QTest::addColumn<int>("ms");
    QTest::addColumn<int>("refusalCheckMs");
    QTest::addColumn<bool>("stop");
    QTest::addColumn<int>("failure");
    QTest::addColumn<int>("framing");
    const int quiet = int(ScriptedPeer::Script::SilentThenClose);
    const int none = int(line::OpenFailure::None);
    QTest::newRow("modbus tcp") << "tcp" << quiet << 3000 << 0 << false << none
                                << int(line::Framing::Mbap);
    QTest::newRow("rtu over tcp")
        << "rtu-over-tcp" << quiet << 3000 << 0 << false << none << int(line::Framing::Rtu);
    // A gateway that closes every new connection at once: open() sees it only when asked to.
    QTest::newRow("refusal, unchecked")
        << "tcp" << quiet << 0 << 0 << false << none << int(line::Framing::Mbap);
    QTest::newRow("refusal, checked") << "tcp" << quiet << 0 << 200 << false
                                      << int(line::OpenFailure::Busy) << -1;
    // The handshake never ends; only the stop check can end the connect before its 3 s.
    QTest::newRow("stopped") << "tcp" << int(ScriptedPeer::Script::NeverAccept) << 0 << 0 << true
                             << int(line::OpenFailure::Missing) << -1;
}

void tst_LineFor::gatewayLine() {
    QFETCH(QString, scheme);
    QFETCH(int, script);
    QFETCH(int, ms);
    QFETCH(int, refusalCheckMs);
    QFETCH(bool, stop);
    QFETCH(int, failure);
    QFETCH(int, framing);
    ScriptedPeer peer(ScriptedPeer::Script(script), ms);
    QVERIFY(peer.listening());
    const QString address = QStringLiteral("%1://127.0.0.1:%2").arg(scheme).arg(peer.port());
    const auto made = line::lineFor(address, {[stop] { return stop; }, refusalCheckMs});
    const line::OpenResult r = made->open(address, 9600);
    QVERIFY2(int(r.failure) == failure, qPrintable(r.message));
    if (stop)
        QVERIFY2(r.message.contains(QLatin1String("stopped")), qPrintable(r.message));
    if (r.ok())
        QCOMPARE(int(made->framing()), framing);
}

// A serial port's line gets the stop check too: asked to stop, it sends nothing.
void tst_LineFor::serialLineTakesTheStop() {
    PtyPair pty;
    QX_REQUIRE_PTY(pty);
    const auto made = line::lineFor(pty.slaveName(), {[] { return true; }, 200});
    QVERIFY(made->open(pty.slaveName(), 9600).ok());
    QCOMPARE(made->framing(), line::Framing::Rtu);
    QCOMPARE(made->send({0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0x84, 0x0A}),
             line::LineStatus::Stopped);
    QCOMPARE(pty.readAvailable(200), QByteArray());
}

QTEST_GUILESS_MAIN(tst_LineFor)
#include "tst_linefor.moc"
