// The monitor's messages to systemd over a real datagram socket the test binds, at a path and at
// an abstract name: READY and STOPPING as asked, WATCHDOG at once and then at half the watchdog's
// time however often the loop looks; what the environment says, and nothing sent without it.
#include "service/SystemdNotifier.h"
#include "tests/service/NotifySocket.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <unistd.h>

using service::NotifySettings;
using service::SystemdNotifier;

class tst_SystemdNotifier : public QObject {
    Q_OBJECT
private slots:
    void messagesInOrderAtTheWatchdogsRate_data();
    void messagesInOrderAtTheWatchdogsRate();
    void settingsFromTheEnvironment_data();
    void settingsFromTheEnvironment();
    void nothingSentWithoutASocket();
};

void tst_SystemdNotifier::messagesInOrderAtTheWatchdogsRate_data() {
    QTest::addColumn<bool>("abstract");
    QTest::newRow("socket at a path") << false;
    QTest::newRow("abstract socket") << true;
}

void tst_SystemdNotifier::messagesInOrderAtTheWatchdogsRate() {
    QFETCH(bool, abstract);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray name =
        abstract ? QByteArrayLiteral("@qx-test-notify-") + QByteArray::number(qint64(::getpid()))
                 : dir.filePath(QStringLiteral("notify")).toLocal8Bit();
    NotifySocket systemd(name);
    QVERIFY(systemd.isBound());

    qint64 now = 1000;
    SystemdNotifier notifier({name, /*watchdogMs=*/3000}, [&] { return now; });
    notifier.ready();
    QCOMPARE(systemd.received(), QByteArrayList{"READY=1"});

    // The loop looks at its stop check every 100 ms: a pet at the first look, then one every
    // 1.5 s (half the watchdog's 3 s), however many looks come between.
    QList<qint64> petTimes;
    for (; now <= 1000 + 6000; now += 100) {
        notifier.petWatchdog();
        for (const QByteArray &m : systemd.received()) {
            QCOMPARE(m, QByteArray("WATCHDOG=1"));
            petTimes << now;
        }
    }
    QCOMPARE(petTimes, (QList<qint64>{1000, 2500, 4000, 5500, 7000}));
    // A loop that looks rarely (a long step between two looks) pets at its next look.
    now += 10000;
    notifier.petWatchdog();
    notifier.petWatchdog();
    QCOMPARE(systemd.received(), QByteArrayList{"WATCHDOG=1"});

    notifier.stopping();
    QCOMPARE(systemd.received(), QByteArrayList{"STOPPING=1"});
}

void tst_SystemdNotifier::settingsFromTheEnvironment_data() {
    QTest::addColumn<QByteArray>("usec");
    QTest::addColumn<QByteArray>("pid");
    QTest::addColumn<qint64>("watchdogMs");
    const QByteArray own = QByteArray::number(qint64(::getpid()));
    QTest::newRow("no watchdog") << QByteArray() << QByteArray() << qint64(0);
    QTest::newRow("30 s, no pid") << QByteArray("30000000") << QByteArray() << qint64(30000);
    QTest::newRow("30 s, our pid") << QByteArray("30000000") << own << qint64(30000);
    // Inherited from a parent under a watchdog of its own.
    QTest::newRow("another process's") << QByteArray("30000000") << QByteArray("1") << qint64(0);
    QTest::newRow("not a number") << QByteArray("soon") << QByteArray() << qint64(0);
    QTest::newRow("zero") << QByteArray("0") << QByteArray() << qint64(0);
}

void tst_SystemdNotifier::settingsFromTheEnvironment() {
    QFETCH(QByteArray, usec);
    QFETCH(QByteArray, pid);
    QFETCH(qint64, watchdogMs);
    const auto setOrUnset = [](const char *name, const QByteArray &value) {
        if (value.isEmpty())
            qunsetenv(name);
        else
            qputenv(name, value);
    };
    setOrUnset("NOTIFY_SOCKET", "/run/systemd/notify");
    setOrUnset("WATCHDOG_USEC", usec);
    setOrUnset("WATCHDOG_PID", pid);
    const NotifySettings s = NotifySettings::fromEnvironment();
    for (const char *name : {"NOTIFY_SOCKET", "WATCHDOG_USEC", "WATCHDOG_PID"})
        qunsetenv(name);
    QCOMPARE(s.socket, QByteArray("/run/systemd/notify"));
    QCOMPARE(s.watchdogMs, watchdogMs);
}

// Started by hand: no $NOTIFY_SOCKET, and a socket that would listen hears nothing; nor from a
// name that is neither a path nor abstract.
void tst_SystemdNotifier::nothingSentWithoutASocket() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString before = QDir::currentPath();
    QVERIFY(QDir::setCurrent(dir.path()));
    NotifySocket systemd(dir.filePath(QStringLiteral("notify")).toLocal8Bit());
    QVERIFY(systemd.isBound());
    qunsetenv("NOTIFY_SOCKET");
    qputenv("WATCHDOG_USEC", "1000000");
    const NotifySettings byHand = NotifySettings::fromEnvironment();
    qunsetenv("WATCHDOG_USEC");
    QVERIFY(byHand.socket.isEmpty());
    for (const NotifySettings &settings : {byHand, NotifySettings{"notify", 1000}}) {
        SystemdNotifier notifier(settings);
        notifier.ready();
        notifier.petWatchdog();
        notifier.stopping();
    }
    QVERIFY(QDir::setCurrent(before));
    QCOMPARE(systemd.received(), QByteArrayList{});
}

QTEST_GUILESS_MAIN(tst_SystemdNotifier)
#include "tst_systemdnotifier.moc"
