// The broker session against Debian's mosquitto on a free loopback port: QoS 1 and its
// acknowledgement, the retained status and the last will, logins, TLS verification, the return
// of a broker that went away, and the keep-alive kept by a thread of its own.
#include "mqtt/MosquittoSession.h"
#include "tests/mqtt/TestBroker.h"

#include <QDateTime>
#include <QMutex>
#include <QMutexLocker>
#include <QProcess>
#include <QScopeGuard>
#include <QTest>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace {

// What the session told its listener; read from the test's thread while the session may run in
// another.
class Recorder : public mqtt::SessionListener {
public:
    void sessionConnected() override {
        QMutexLocker lock(&m_mutex);
        ++m_connects;
    }
    void sessionDisconnected(const QString &reason) override {
        QMutexLocker lock(&m_mutex);
        m_reasons << reason;
    }
    void messageAcknowledged(int messageId) override {
        QMutexLocker lock(&m_mutex);
        m_acks << messageId;
    }
    int connects() const {
        QMutexLocker lock(&m_mutex);
        return m_connects;
    }
    QStringList reasons() const {
        QMutexLocker lock(&m_mutex);
        return m_reasons;
    }
    bool acknowledged(int mid) const {
        QMutexLocker lock(&m_mutex);
        return m_acks.contains(mid);
    }

private:
    mutable QMutex m_mutex;
    int m_connects = 0;
    QStringList m_reasons;
    QList<int> m_acks;
};

mqtt::MosquittoSettings settingsFor(const TestBroker &broker, const QString &clientId) {
    mqtt::MosquittoSettings settings;
    settings.host = QStringLiteral("127.0.0.1");
    settings.port = broker.port();
    settings.clientId = clientId;
    return settings;
}

bool connectedOnce(const Recorder &recorder) {
    return QTest::qWaitFor([&] { return recorder.connects() == 1; }, 10000);
}

} // namespace

class TestMosquittoSession : public QObject {
    Q_OBJECT
private slots:
    void publishesAtQos1AndLearnsOfTheAcknowledgement();
    void willReachesNewSubscribersOnlyWhenTheProcessDies();
    void login_data();
    void login();
    void tls_data();
    void tls();
    void reconnectsWithBackOffWhenTheBrokerReturns();
    void givesUpOnAListenerThatNeverAnswers();
    void keepAliveHoldsWhileAnotherThreadBlocks();
};

void TestMosquittoSession::publishesAtQos1AndLearnsOfTheAcknowledgement() {
    TestBroker broker;
    QVERIFY2(broker.start(), qPrintable(broker.error()));
    mqtt::MosquittoSession session(settingsFor(broker, QStringLiteral("qx-publish")));
    Recorder recorder;
    session.setListener(&recorder);
    QCOMPARE(session.publish("qx/test/1/state", "early", false),
             -1); // not connected: nothing queued

    QProcess sub;
    QByteArray received;
    connect(&sub, &QProcess::readyReadStandardOutput, &sub,
            [&] { received += sub.readAllStandardOutput(); });
    QVERIFY2(broker.startSubscriber(sub, "qx/test/#", QStringLiteral("qx-sub")),
             qPrintable(broker.error()));
    session.start();
    QVERIFY(connectedOnce(recorder));
    QVERIFY(session.isConnected());

    const int first = session.publish("qx/test/1/state", R"({"seq":1,"ph":7.42})", false);
    const int second = session.publish("qx/test/1/state", R"({"seq":2,"ph":7.43})", false);
    QVERIFY(first > 0);
    QVERIFY(second > 0 && second != first);
    QVERIFY(QTest::qWaitFor(
        [&] { return recorder.acknowledged(first) && recorder.acknowledged(second); }, 5000));
    const QByteArray expected =
        "qx/test/1/state {\"seq\":1,\"ph\":7.42}\nqx/test/1/state {\"seq\":2,\"ph\":7.43}\n";
    QVERIFY2(QTest::qWaitFor([&] { return received == expected; }, 5000), received.constData());
    QVERIFY(broker.waitForLog(
        "Received PUBLISH from qx-publish (d0, q1, r0, m" + QByteArray::number(first), 0));
    QVERIFY(recorder.reasons().isEmpty());
    sub.kill();
    sub.waitForFinished(3000);
}

// The will is set before connecting: the broker publishes it, retained, when the process dies
// without a word, and drops it on a clean disconnect.
void TestMosquittoSession::willReachesNewSubscribersOnlyWhenTheProcessDies() {
    TestBroker broker;
    QVERIFY2(broker.start(), qPrintable(broker.error()));
    QProcess child;
    endWithTheTest(child);
    child.start(QStringLiteral(QX_WILLCHILD_PATH),
                {QString::number(broker.port()), QStringLiteral("qx/test/status")});
    QVERIFY(QTest::qWaitFor(
        [&] {
            return child.readAllStandardOutput().contains("acknowledged") ||
                   child.state() == QProcess::NotRunning;
        },
        10000));
    QCOMPARE(child.state(), QProcess::Running);
    QCOMPARE(broker.receiveOne("qx/test/status", 3000), QByteArray("qx/test/status online"));
    child.kill(); // SIGKILL: no DISCONNECT reaches the broker
    QVERIFY(child.waitForFinished(3000));
    QVERIFY(broker.waitForLog("Client qx-will-child closed its connection", 5000) ||
            broker.waitForLog("Client qx-will-child disconnected", 1000));
    QCOMPARE(broker.receiveOne("qx/test/status", 3000), QByteArray("qx/test/status offline"));

    // A clean stop: the broker hears DISCONNECT and keeps the will to itself.
    mqtt::MosquittoSettings settings = settingsFor(broker, QStringLiteral("qx-clean"));
    settings.willTopic = "qx/test/status2";
    mqtt::MosquittoSession session(settings);
    Recorder recorder;
    session.setListener(&recorder);
    session.start();
    QVERIFY(connectedOnce(recorder));
    const int mid = session.publish("qx/test/status2", "online", true);
    QVERIFY(QTest::qWaitFor([&] { return recorder.acknowledged(mid); }, 5000));
    session.stop();
    QVERIFY(!session.isConnected());
    QCOMPARE(recorder.reasons().size(), 1);
    QVERIFY(broker.waitForLog("Received DISCONNECT from qx-clean", 5000));
    QCOMPARE(broker.receiveOne("qx/test/status2", 3000), QByteArray("qx/test/status2 online"));
}

void TestMosquittoSession::login_data() {
    QTest::addColumn<QString>("user");
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("right password")
        << QStringLiteral("logger") << QByteArray("Right-Pass-4711") << true;
    QTest::newRow("wrong password")
        << QStringLiteral("logger") << QByteArray("Wrong-Guess-0815") << false;
    QTest::newRow("unknown user") << QStringLiteral("intruder") << QByteArray("Right-Pass-4711")
                                  << false;
    QTest::newRow("no login") << QString() << QByteArray() << false;
}

// A refused login is told once, however often the session tries again, and never with the
// password in it.
void TestMosquittoSession::login() {
    QFETCH(QString, user);
    QFETCH(QByteArray, password);
    QFETCH(bool, accepted);
    TestBroker broker;
    const QString passwords =
        broker.makePasswordFile(QStringLiteral("logger"), QStringLiteral("Right-Pass-4711"));
    QVERIFY2(!passwords.isEmpty(), qPrintable(broker.error()));
    broker.setExtraConfig(QStringLiteral("allow_anonymous false\npassword_file %1").arg(passwords));
    QVERIFY2(broker.start(), qPrintable(broker.error()));

    mqtt::MosquittoSettings settings = settingsFor(broker, QStringLiteral("qx-login"));
    settings.username = user;
    settings.password = password;
    mqtt::MosquittoSession session(settings);
    Recorder recorder;
    session.setListener(&recorder);
    session.start();
    if (accepted) {
        QVERIFY(connectedOnce(recorder));
        const int mid = session.publish("qx/test/login", "in", false);
        QVERIFY(QTest::qWaitFor([&] { return recorder.acknowledged(mid); }, 5000));
        QVERIFY(recorder.reasons().isEmpty());
        return;
    }
    // Attempts at 0, 1 and 3 s, each refused.
    QVERIFY(QTest::qWaitFor([&] { return session.nextRetryDelayMs() >= 8000; }, 6000));
    QCOMPARE(recorder.connects(), 0);
    QVERIFY(!session.isConnected());
    const QStringList reasons = recorder.reasons();
    QCOMPARE(reasons.size(), 1);
    QVERIFY2(
        reasons.first().contains(QLatin1String("refused the login: not authorised")) ||
            reasons.first().contains(QLatin1String("refused the login: bad user name or password")),
        qPrintable(reasons.first()));
    QVERIFY(!reasons.first().contains(QLatin1String("Pass")));
    QVERIFY(!reasons.first().contains(QLatin1String("Guess")));
}

void TestMosquittoSession::tls_data() {
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("ca");
    QTest::addColumn<bool>("brokerTls");
    QTest::addColumn<QString>("refusal"); // empty: connects
    QTest::newRow("trusted CA, by name")
        << QStringLiteral("localhost") << QStringLiteral("ca.pem") << true << QString();
    QTest::newRow("trusted CA, by address")
        << QStringLiteral("127.0.0.1") << QStringLiteral("ca.pem") << true << QString();
    QTest::newRow("another CA") << QStringLiteral("localhost") << QStringLiteral("other-ca.pem")
                                << true
                                << QStringLiteral(
                                       "failed verification: not signed by the trusted CA");
    QTest::newRow("address not in the certificate")
        << QStringLiteral("127.0.0.2") << QStringLiteral("ca.pem") << true
        << QStringLiteral("issued for 127.0.0.2");
    QTest::newRow("broker without TLS") << QStringLiteral("127.0.0.1") << QStringLiteral("ca.pem")
                                        << false << QStringLiteral("TLS: the handshake");
    QTest::newRow("CA file missing") << QStringLiteral("localhost") << QStringLiteral("missing.pem")
                                     << true << QStringLiteral("missing.pem (missing, unreadable");
}

void TestMosquittoSession::tls() {
    QFETCH(QString, host);
    QFETCH(QString, ca);
    QFETCH(bool, brokerTls);
    QFETCH(QString, refusal);
    TestBroker broker;
    QVERIFY2(broker.makeCertificates(), qPrintable(broker.error()));
    const QString dir = broker.dir() + QLatin1Char('/');
    if (brokerTls)
        broker.setTls(dir + QStringLiteral("ca.pem"), dir + QStringLiteral("server.pem"),
                      dir + QStringLiteral("server.key"));
    broker.setSecondAddress(true);
    QVERIFY2(broker.start(), qPrintable(broker.error()));

    mqtt::MosquittoSettings settings = settingsFor(broker, QStringLiteral("qx-tls"));
    settings.host = host;
    settings.tls = true;
    settings.caFile = dir + ca;
    mqtt::MosquittoSession session(settings);
    Recorder recorder;
    session.setListener(&recorder);
    session.start();
    if (refusal.isEmpty()) {
        QVERIFY2(connectedOnce(recorder), qPrintable(recorder.reasons().join(QLatin1Char('\n'))));
        const int mid = session.publish("qx/test/tls", "sealed", false);
        QVERIFY(QTest::qWaitFor([&] { return recorder.acknowledged(mid); }, 5000));
        return;
    }
    QVERIFY2(QTest::qWaitFor([&] { return !recorder.reasons().isEmpty(); }, 10000),
             qPrintable(QStringLiteral("connected %1 times").arg(recorder.connects())));
    QTest::qWait(1500); // the first retry: refused again, and not told again
    QCOMPARE(recorder.connects(), 0);
    QVERIFY2(recorder.reasons().size() == 1,
             qPrintable(recorder.reasons().join(QLatin1Char('\n'))));
    const QString reason = recorder.reasons().first();
    QVERIFY2(reason.startsWith(QLatin1String("TLS: ")) && reason.contains(refusal),
             qPrintable(reason));
    QVERIFY(!broker.waitForLog("Received PUBLISH", 0));
}

// The broker goes away and comes back on the same port: the session tells the loss, retries
// after 1 s, then 2 s, ..., and connects again; the wait starts over at 1 s.
void TestMosquittoSession::reconnectsWithBackOffWhenTheBrokerReturns() {
    TestBroker broker;
    QVERIFY2(broker.start(), qPrintable(broker.error()));
    mqtt::MosquittoSession session(settingsFor(broker, QStringLiteral("qx-return")));
    Recorder recorder;
    session.setListener(&recorder);
    session.start();
    QVERIFY(connectedOnce(recorder));

    broker.stop();
    QVERIFY(QTest::qWaitFor([&] { return !recorder.reasons().isEmpty(); }, 5000));
    QVERIFY(!session.isConnected());
    QVERIFY2(recorder.reasons().first().contains(QLatin1String("was lost")),
             qPrintable(recorder.reasons().first()));
    // The retry 1 s after the loss failed, the next waits 2 s.
    QVERIFY(QTest::qWaitFor([&] { return session.nextRetryDelayMs() == 4000; }, 3000));
    QVERIFY(recorder.connects() == 1);

    QVERIFY2(broker.start(), qPrintable(broker.error()));
    QVERIFY(QTest::qWaitFor([&] { return recorder.connects() == 2; }, 10000));
    QVERIFY(session.isConnected());
    QCOMPARE(session.nextRetryDelayMs(), 1000);
    const int mid = session.publish("qx/test/return", "back", false);
    QVERIFY(QTest::qWaitFor([&] { return recorder.acknowledged(mid); }, 5000));
    for (const QString &reason : recorder.reasons())
        QVERIFY2(reason.contains(QStringLiteral("127.0.0.1:%1").arg(broker.port())),
                 qPrintable(reason));
}

// A port that takes the connection but never answers CONNECT (a hung broker, a wrong service):
// the attempt ends within the keep-alive and is tried again, never waited on for ever.
void TestMosquittoSession::givesUpOnAListenerThatNeverAnswers() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    QVERIFY(fd >= 0);
    const auto closeFd = qScopeGuard([fd] { ::close(fd); });
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    QVERIFY(::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0 &&
            ::listen(fd, 4) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) == 0);

    mqtt::MosquittoSettings settings;
    settings.host = QStringLiteral("127.0.0.1");
    settings.port = ntohs(addr.sin_port);
    settings.clientId = QStringLiteral("qx-hung");
    settings.keepAliveSeconds = 5;
    mqtt::MosquittoSession session(settings);
    Recorder recorder;
    session.setListener(&recorder);
    session.start();
    QVERIFY(QTest::qWaitFor([&] { return !recorder.reasons().isEmpty(); }, 10000));
    QVERIFY2(recorder.reasons().first().contains(QLatin1String("keep-alive of 5 s")),
             qPrintable(recorder.reasons().first()));
    QCOMPARE(recorder.connects(), 0);
    QCOMPARE(session.nextRetryDelayMs(), 2000); // and tried again after 1 s
}

// The serial line blocks its thread for whole exchanges. In a thread of its own the session keeps
// its keep-alive (PINGREQ on time) while another thread is blocked for longer than a strict
// broker waits (1.5 times the keep-alive; this mosquitto is lenient and would not show it).
void TestMosquittoSession::keepAliveHoldsWhileAnotherThreadBlocks() {
    TestBroker broker;
    QVERIFY2(broker.start(), qPrintable(broker.error()));
    mqtt::MosquittoSettings settings = settingsFor(broker, QStringLiteral("qx-thread"));
    settings.keepAliveSeconds = 5;
    auto *session = new mqtt::MosquittoSession(settings);
    Recorder recorder;
    session->setListener(&recorder);
    QThread worker;
    session->moveToThread(&worker);
    worker.start();
    // However the test ends: the session goes in its own thread, then the thread.
    const auto cleanup = qScopeGuard([&] {
        QMetaObject::invokeMethod(
            session, [session] { delete session; }, Qt::BlockingQueuedConnection);
        worker.quit();
        worker.wait(5000);
    });
    QMetaObject::invokeMethod(session, &mqtt::MosquittoSession::start, Qt::QueuedConnection);
    QVERIFY(connectedOnce(recorder));

    std::this_thread::sleep_for(std::chrono::seconds(9)); // a silent sensor's timeouts, and more
    const qint64 woke = QDateTime::currentSecsSinceEpoch();
    // The broker stamps its log lines in epoch seconds: a PINGREQ that arrived while this thread
    // slept (2 s before it woke, at the latest) was sent by the session's own thread. Left in
    // this thread, the session sends its first PINGREQ only when the thread wakes.
    QVERIFY(broker.waitForLog("Received PINGREQ from qx-thread", 2000));
    qint64 firstPing = 0;
    for (const QByteArray &line : broker.log().split('\n')) {
        if (line.contains("Received PINGREQ from qx-thread")) {
            firstPing = line.left(line.indexOf(':')).toLongLong();
            break;
        }
    }
    QVERIFY2(
        firstPing > 0 && firstPing <= woke - 2,
        qPrintable(QStringLiteral("first PINGREQ at %1, woke at %2").arg(firstPing).arg(woke)));
    QVERIFY2(recorder.reasons().isEmpty(), qPrintable(recorder.reasons().join(QLatin1Char('\n'))));
    int mid = -1;
    QMetaObject::invokeMethod(
        session, [&] { mid = session->publish("qx/test/thread", "awake", false); },
        Qt::BlockingQueuedConnection);
    QVERIFY(mid > 0);
    QVERIFY(QTest::qWaitFor([&] { return recorder.acknowledged(mid); }, 5000));
    QCOMPARE(recorder.connects(), 1);
}

QTEST_GUILESS_MAIN(TestMosquittoSession)
#include "tst_mosquittosession.moc"
