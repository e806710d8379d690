// The broker session against Debian's mosquitto on a free loopback port: QoS 1 and its
// acknowledgement, the retained status and the last will, logins, TLS verification, the return
// of a broker that went away, and the keep-alive kept by a thread of its own.
#include "mqtt/MosquittoSession.h"
#include "tests/mqtt/TestBroker.h"

#include <QDateTime>
#include <QFile>
#include <QHash>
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

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <dlfcn.h>
#include <netdb.h>

// The resolver as the library calls it: a name under slow-resolver.test waits until the test
// lets it go (or 20 s pass) and then fails, as a lookup behind an unreachable name server does;
// every other name goes to the C library's own.
namespace slowlookup {
std::mutex mutex;
std::condition_variable released;
bool open = false;
int waiting = 0;
} // namespace slowlookup

extern "C" int getaddrinfo(const char *node, const char *service, const struct addrinfo *hints,
                           struct addrinfo **res) {
    if (node && QByteArray(node).endsWith(".slow-resolver.test")) {
        std::unique_lock<std::mutex> lock(slowlookup::mutex);
        ++slowlookup::waiting;
        slowlookup::released.wait_for(lock, std::chrono::seconds(20),
                                      [] { return slowlookup::open; });
        --slowlookup::waiting;
        slowlookup::released.notify_all();
        return EAI_AGAIN;
    }
    using Real = int (*)(const char *, const char *, const struct addrinfo *, struct addrinfo **);
    static const auto real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "getaddrinfo"));
    return real(node, service, hints, res);
}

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
    void messageRefused(int messageId, const QString &reason) override {
        QMutexLocker lock(&m_mutex);
        m_refusals.insert(messageId, reason);
    }
    QString refusalOf(int mid) const {
        QMutexLocker lock(&m_mutex);
        return m_refusals.value(mid);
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
    QHash<int, QString> m_refusals;
};

mqtt::MosquittoSettings settingsFor(const TestBroker &broker, const QString &clientId) {
    mqtt::MosquittoSettings settings;
    settings.host = QStringLiteral("127.0.0.1");
    settings.port = broker.port();
    settings.clientId = clientId;
    return settings;
}

// The reconnect back-off a tenth of the service's (1 s doubling), so that a test that waits for
// retries waits tenths of a second for each.
constexpr int kFirstRetryMs = 100;

// A listener on a free loopback port that plays a broker from a script: for each connection it
// reads the CONNECT, notes its protocol level, sends what reply(level, connection) gives, and
// keeps the connection open until it goes (a client closes a refused connection itself).
class ScriptedBroker {
public:
    explicit ScriptedBroker(std::function<QByteArray(int, int)> reply) {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
            ::listen(m_fd, 4) != 0 ||
            ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&addr), &len) != 0)
            return;
        port = ntohs(addr.sin_port);
        m_thread = std::thread([this, reply] {
            for (int connection = 0;; ++connection) {
                const int c = ::accept(m_fd, nullptr, nullptr);
                if (c < 0)
                    return;
                // Fixed header, a one-byte remaining length (a short CONNECT), then "\0\4MQTT"
                // and the level.
                unsigned char head[2] = {};
                QByteArray body;
                if (::recv(c, head, 2, MSG_WAITALL) == 2 && head[0] == 0x10 && head[1] < 128) {
                    body.resize(head[1]);
                    if (::recv(c, body.data(), head[1], MSG_WAITALL) != head[1])
                        body.clear();
                }
                const int level = body.size() > 6 ? body[6] : -1;
                const QByteArray answer = reply(level, connection);
                ::send(c, answer.constData(), answer.size(), MSG_NOSIGNAL);
                std::lock_guard<std::mutex> lock(m_mutex);
                m_levels.push_back(level);
                m_open.push_back(c);
            }
        });
    }
    ~ScriptedBroker() {
        ::shutdown(m_fd, SHUT_RDWR);
        if (m_thread.joinable())
            m_thread.join();
        ::close(m_fd);
        for (const int c : m_open)
            ::close(c);
    }
    std::vector<int> levels() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_levels;
    }
    int port = 0;

private:
    int m_fd = -1;
    std::thread m_thread;
    std::mutex m_mutex;
    std::vector<int> m_levels;
    std::vector<int> m_open;
};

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
    void refusedPublishIsToldWithItsReason();
    void fallsBackToMqtt311WhenTheBrokerRefuses5();
    void sessionTakenOverByReasonCode();
    void sessionTakenOverIsToldAsThat();
    void stopDoesNotWaitForASlowLookup();
    void unsendableTopicIsToldApart();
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
    settings.firstRetryMs = kFirstRetryMs;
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
    // Attempts at 0, 0.1 and 0.3 s, each refused.
    QVERIFY(QTest::qWaitFor([&] { return session.nextRetryDelayMs() >= 8 * kFirstRetryMs; }, 6000));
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
    QTest::newRow("broker without TLS")
        << QStringLiteral("127.0.0.1") << QStringLiteral("ca.pem") << false
        << QStringLiteral("does not speak TLS on that port");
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
    settings.firstRetryMs = kFirstRetryMs;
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
    // The first retry (after kFirstRetryMs): refused again, and not told again.
    QVERIFY(QTest::qWaitFor([&] { return session.nextRetryDelayMs() >= 4 * kFirstRetryMs; }, 5000));
    QCOMPARE(recorder.connects(), 0);
    QVERIFY2(recorder.reasons().size() == 1,
             qPrintable(recorder.reasons().join(QLatin1Char('\n'))));
    const QString reason = recorder.reasons().first();
    QVERIFY2(reason.startsWith(QLatin1String("TLS: ")) && reason.contains(refusal),
             qPrintable(reason));
    QVERIFY(!broker.waitForLog("Received PUBLISH", 0));
}

// The broker goes away and comes back on the same port: the session tells the loss, retries
// after the first wait, then twice that, ..., and connects again; the wait starts over.
void TestMosquittoSession::reconnectsWithBackOffWhenTheBrokerReturns() {
    TestBroker broker;
    QVERIFY2(broker.start(), qPrintable(broker.error()));
    mqtt::MosquittoSettings settings = settingsFor(broker, QStringLiteral("qx-return"));
    settings.firstRetryMs = kFirstRetryMs;
    mqtt::MosquittoSession session(settings);
    Recorder recorder;
    session.setListener(&recorder);
    session.start();
    QVERIFY(connectedOnce(recorder));

    broker.stop();
    QVERIFY(QTest::qWaitFor([&] { return !recorder.reasons().isEmpty(); }, 5000));
    QVERIFY(!session.isConnected());
    QVERIFY2(recorder.reasons().first().contains(QLatin1String("was lost")),
             qPrintable(recorder.reasons().first()));
    // The retry kFirstRetryMs after the loss failed, the next waits twice that.
    QVERIFY(QTest::qWaitFor([&] { return session.nextRetryDelayMs() == 4 * kFirstRetryMs; }, 3000));
    QVERIFY(recorder.connects() == 1);

    QVERIFY2(broker.start(), qPrintable(broker.error()));
    QVERIFY(QTest::qWaitFor([&] { return recorder.connects() == 2; }, 10000));
    QVERIFY(session.isConnected());
    QCOMPARE(session.nextRetryDelayMs(), kFirstRetryMs);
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
    settings.keepAliveSeconds = 5; // the least libmosquitto takes
    settings.tickMs = 100;         // the keep-alive's end seen within a tenth of a second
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
    // The least keep-alive libmosquitto and the broker take. With a tick of a tenth of a second the
    // PINGREQ goes within 5.1 s of the CONNECT (the library counts whole seconds).
    settings.keepAliveSeconds = 5;
    settings.tickMs = 100;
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

    // A silent sensor's timeouts, and more: past 1.5 times the keep-alive, and 2.9 s past the
    // PINGREQ, so that its stamp is two whole seconds before the waking at the latest.
    std::this_thread::sleep_for(std::chrono::seconds(8));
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

// An access list that lets the client publish under qx/allowed only: over MQTT 5 the broker's
// PUBACK says "not authorised" for the other topic, which the session tells as a refusal, not
// as an acknowledgement.
void TestMosquittoSession::refusedPublishIsToldWithItsReason() {
    TestBroker broker;
    QFile acl(broker.dir() + QStringLiteral("/acl"));
    QVERIFY(acl.open(QIODevice::WriteOnly) && acl.write("topic readwrite qx/allowed/#\n") > 0);
    acl.close();
    broker.setExtraConfig(QStringLiteral("acl_file %1").arg(acl.fileName()));
    QVERIFY2(broker.start(), qPrintable(broker.error()));
    mqtt::MosquittoSession session(settingsFor(broker, QStringLiteral("qx-acl")));
    Recorder recorder;
    session.setListener(&recorder);
    session.start();
    QVERIFY(connectedOnce(recorder));
    QVERIFY(session.refusalsSeen());
    QVERIFY(broker.waitForLog("as qx-acl (p5,", 0));
    const int denied = session.publish("qx/denied/1/state", "{}", false);
    const int allowed = session.publish("qx/allowed/1/state", "{}", false);
    QVERIFY(denied > 0 && allowed > 0);
    QVERIFY(QTest::qWaitFor(
        [&] { return recorder.acknowledged(allowed) && !recorder.refusalOf(denied).isEmpty(); },
        5000));
    QVERIFY(!recorder.acknowledged(denied));
    QCOMPARE(recorder.refusalOf(denied), QStringLiteral("not authorised (0x87)"));
    QVERIFY(recorder.refusalOf(allowed).isEmpty());
}

// A broker of MQTT 3.1.1 only answers MQTT 5's CONNECT with "unacceptable protocol version" and
// closes: the session connects again at once in 3.1.1, which it keeps, and tells no failure.
void TestMosquittoSession::fallsBackToMqtt311WhenTheBrokerRefuses5() {
    // CONNACK 0x01, "unacceptable protocol version", as a 3.1.1 broker answers level 5; then
    // CONNACK 0 to level 4.
    ScriptedBroker broker([](int level, int) {
        return level == 4 ? QByteArray("\x20\x02\x00\x00", 4) : QByteArray("\x20\x02\x00\x01", 4);
    });
    QVERIFY(broker.port > 0);
    mqtt::MosquittoSettings settings;
    settings.host = QStringLiteral("127.0.0.1");
    settings.port = broker.port;
    settings.clientId = QStringLiteral("qx-old-broker");
    mqtt::MosquittoSession session(settings);
    Recorder recorder;
    session.setListener(&recorder);
    session.start();
    QVERIFY(connectedOnce(recorder));
    QVERIFY(!session.refusalsSeen());
    QVERIFY2(recorder.reasons().isEmpty(), qPrintable(recorder.reasons().join('\n')));
    QCOMPARE(session.nextRetryDelayMs(), 1000); // no failure counted
    QCOMPARE(broker.levels(), (std::vector<int>{5, 4}));
}

// A broker that ends the session with MQTT 5's DISCONNECT 0x8E, "session taken over": the
// session names it so, with its client id.
void TestMosquittoSession::sessionTakenOverByReasonCode() {
    ScriptedBroker broker([](int, int connection) {
        // CONNACK 0 with no properties; the first connection then gets DISCONNECT 0x8E.
        const QByteArray connack("\x20\x03\x00\x00\x00", 5);
        return connection == 0 ? connack + QByteArray("\xe0\x02\x8e\x00", 4) : connack;
    });
    QVERIFY(broker.port > 0);
    mqtt::MosquittoSettings settings;
    settings.host = QStringLiteral("127.0.0.1");
    settings.port = broker.port;
    settings.clientId = QStringLiteral("qx-twin");
    mqtt::MosquittoSession session(settings);
    Recorder recorder;
    session.setListener(&recorder);
    session.start();
    QVERIFY(QTest::qWaitFor([&] { return !recorder.reasons().isEmpty(); }, 5000));
    QCOMPARE(recorder.reasons().first(),
             QStringLiteral("the broker at 127.0.0.1:%1 ended the session: another client "
                            "connected with the same client id \"qx-twin\" (session taken over)")
                 .arg(broker.port));
}

// Two sessions with one client id against Debian's mosquitto, which closes the older one's
// connection without MQTT 5's reason: the two throw each other off by turns, and the session
// names the likely cause, with the client id, once it sees the pattern.
void TestMosquittoSession::sessionTakenOverIsToldAsThat() {
    TestBroker broker;
    QVERIFY2(broker.start(), qPrintable(broker.error()));
    mqtt::MosquittoSettings twin = settingsFor(broker, QStringLiteral("qx-twin"));
    twin.firstRetryMs = kFirstRetryMs; // the two throw each other off at every retry
    mqtt::MosquittoSession first(twin);
    Recorder firstRecorder;
    first.setListener(&firstRecorder);
    first.start();
    QVERIFY(connectedOnce(firstRecorder));
    mqtt::MosquittoSession second(twin);
    Recorder secondRecorder;
    second.setListener(&secondRecorder);
    second.start();
    QVERIFY(connectedOnce(secondRecorder));
    const auto named = [](const Recorder &r) {
        return r.reasons()
            .filter(QStringLiteral("another client is likely connected with the "
                                   "same client id \"qx-twin\""))
            .size();
    };
    QVERIFY2(
        QTest::qWaitFor([&] { return named(firstRecorder) + named(secondRecorder) > 0; }, 15000),
        qPrintable((firstRecorder.reasons() + secondRecorder.reasons()).join('\n')));
}

// The broker's name resolves slowly (an unreachable name server): start() does not wait for the
// lookup, and stop() ends the session while the lookup still runs, which then ends by itself
// without touching the session that is gone.
void TestMosquittoSession::stopDoesNotWaitForASlowLookup() {
    {
        std::lock_guard<std::mutex> lock(slowlookup::mutex);
        slowlookup::open = false;
    }
    const auto waiting = [] {
        std::lock_guard<std::mutex> lock(slowlookup::mutex);
        return slowlookup::waiting;
    };
    const auto release = qScopeGuard([&] {
        std::unique_lock<std::mutex> lock(slowlookup::mutex);
        slowlookup::open = true;
        slowlookup::released.notify_all();
        slowlookup::released.wait_for(lock, std::chrono::seconds(30),
                                      [] { return slowlookup::waiting == 0; });
    });
    Recorder recorder;
    {
        mqtt::MosquittoSettings settings;
        settings.host = QStringLiteral("broker.slow-resolver.test");
        settings.clientId = QStringLiteral("qx-slow");
        mqtt::MosquittoSession session(settings);
        session.setListener(&recorder);
        session.start(); // returns with the lookup on its way
        QVERIFY(QTest::qWaitFor([&] { return waiting() == 1; }, 5000));
        QVERIFY(session.isConnecting());
        session.stop();
        QVERIFY(!session.isConnecting());
        QCOMPARE(waiting(), 1); // stopped while the lookup still waits
        session.start();        // and started again: a second lookup, the first still running
        QVERIFY(QTest::qWaitFor([&] { return waiting() == 2; }, 5000));
    } // destroyed with both lookups running
    {
        std::unique_lock<std::mutex> lock(slowlookup::mutex);
        slowlookup::open = true;
        slowlookup::released.notify_all();
        QVERIFY(slowlookup::released.wait_for(lock, std::chrono::seconds(10),
                                              [] { return slowlookup::waiting == 0; }));
    }
    QTest::qWait(200); // a stray callback of an abandoned attempt would come now
    QVERIFY2(recorder.reasons().isEmpty(), qPrintable(recorder.reasons().join('\n')));
    QCOMPARE(recorder.connects(), 0);
}

// A topic the library can never send is told apart from "not now": the publishing sets such a
// message aside rather than waiting for it for ever.
void TestMosquittoSession::unsendableTopicIsToldApart() {
    TestBroker broker;
    QVERIFY2(broker.start(), qPrintable(broker.error()));
    mqtt::MosquittoSession session(settingsFor(broker, QStringLiteral("qx-unsendable")));
    Recorder recorder;
    session.setListener(&recorder);
    QCOMPARE(session.publish("qx/test/a", "x", false), mqtt::Session::kNotNow);
    session.start();
    QVERIFY(connectedOnce(recorder));
    const QByteArray tooLong = "qx/" + QByteArray(70000, 'a') + "/state";
    const QList<QPair<QByteArray, QString>> topics{
        {tooLong, QStringLiteral("not valid")},
        {"qx/+/state", QStringLiteral("not valid")},
        {QByteArray("qx/a\0b/state", 12), QStringLiteral("not valid")}};
    for (const auto &[topic, words] : topics) {
        QCOMPARE(session.publish(topic, "{}", false), mqtt::Session::kNever);
        QVERIFY2(session.refusal().contains(words), qPrintable(session.refusal()));
    }
    const int mid = session.publish("qx/test/fine", "{}", false);
    QVERIFY(mid > 0);
    QVERIFY(QTest::qWaitFor([&] { return recorder.acknowledged(mid); }, 5000));
}

QTEST_GUILESS_MAIN(TestMosquittoSession)
#include "tst_mosquittosession.moc"
