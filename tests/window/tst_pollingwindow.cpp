// "循环" polling: one query per tick, the two counters, the interval check and a port lost
// while polling.
#include "tests/window/SensorWindow.h"

#include <QLineEdit>
#include <QTimer>

namespace {

const QByteArray kQuery = withCrc("010300000002");
const QByteArray kQueryReply = withCrc("01030402BC0000");

} // namespace

class TstPollingWindow : public QObject {
    Q_OBJECT
private slots:
    void queriesOncePerTickAndCounts();
    void portNotReadyStopsQueryingAndCounting();
    void portLostWhilePollingGivesOneMessage();
    void refusedInterval_data();
    void refusedInterval();
    void refusedIntervalWhilePollingResetsCounters();
};

// Every tick sends one query and counts it. A reply that comes in before the next tick is decoded
// and counted as an event; the next tick takes over a reply that comes later, so on a busy
// machine some of those answered while polling may go uncounted. The reply to the last query,
// with no tick after it, always counts.
void TstPollingWindow::queriesOncePerTickAndCounts() {
    SensorWindow s;
    START_WINDOW(s);
    s.w->txtTimerSet->setText(QStringLiteral("100"));
    QTest::mouseClick(s.w->cmdOneM, Qt::LeftButton);
    QCOMPARE(s.w->lblCounter->text(), QStringLiteral("1"));
    QCOMPARE(s.w->lblErrCounter->text(), QStringLiteral("1"));
    QVERIFY(s.w->Timer2().isActive());
    QCOMPARE(s.w->Timer2().interval(), 100);

    constexpr int kAnswered = 3;
    for (int i = 0; i < kAnswered; ++i) {
        QCOMPARE(s.request(), kQuery);
        QVERIFY(s.pty.write(kQueryReply));
    }
    QTest::mouseClick(s.w->cmdStopOnce, Qt::LeftButton);
    QVERIFY(!s.w->Timer2().isActive());

    // A tick may have queried after the last reply; it is on the line, unanswered.
    const QByteArray unanswered = s.lineTraffic(300);
    QCOMPARE(unanswered, kQuery.repeated(int(unanswered.size() / kQuery.size())));
    const int ticks = kAnswered + int(unanswered.size() / kQuery.size());
    QCOMPARE(s.w->lblCounter->text(), QString::number(ticks + 1));

    // Stopped, the last query's reply is decoded: only a decoded reply turns the lamp green.
    QVERIFY(s.pty.write(kQueryReply));
    QTRY_COMPARE_WITH_TIMEOUT(s.w->lampInFront(), Lamp::Connected, 5000);
    QCOMPARE(s.w->txtValue(0)->text(), QStringLiteral("7.00"));
    const int events = s.w->lblErrCounter->text().toInt() - 1;
    QVERIFY2(events >= 1 && events <= kAnswered + 1, qPrintable(QString::number(events)));

    // Stopped: no tick any more.
    QCOMPARE(s.lineTraffic(200), QByteArray());
    QCOMPARE(s.w->lblCounter->text(), QString::number(ticks + 1));
}

void TstPollingWindow::portNotReadyStopsQueryingAndCounting() {
    SensorWindow s;
    START_WINDOW(s);
    s.w->txtTimerSet->setText(QStringLiteral("50"));
    QTest::mouseClick(s.w->cmdOneM, Qt::LeftButton);
    QCOMPARE(s.request(), kQuery);

    s.w->state().PortReady = false;
    s.lineTraffic(100); // a query a tick sent before
    const QString counter = s.w->lblCounter->text();
    QCOMPARE(s.lineTraffic(300), QByteArray());
    QVERIFY(s.w->Timer2().isActive());
    QCOMPARE(s.w->lblCounter->text(), counter);
    QVERIFY(s.messages.texts().isEmpty());
}

void TstPollingWindow::portLostWhilePollingGivesOneMessage() {
    QStringList shown; // outlives the window
    SensorWindow s;
    START_WINDOW(s);
    // As a real message box does, keep the event loop (and so the timer) running while shown.
    setMessageSink([&shown](const MessageBoxRequest &m) {
        shown << m.text;
        QTest::qWait(300);
    });
    s.w->txtTimerSet->setText(QStringLiteral("50"));
    QTest::mouseClick(s.w->cmdOneM, Qt::LeftButton);
    QCOMPARE(s.request(), kQuery);

    // The control closes the port on the hang-up; the next tick meets it closed.
    s.pty.closeMaster();
    QTRY_VERIFY_WITH_TIMEOUT(!shown.isEmpty(), 2000);
    QVERIFY(!s.w->state().PortReady);
    COMPARE_LAMP(s, Lamp::NotConnected);
    const QString counter = s.w->lblCounter->text();
    QTest::qWait(400);
    QCOMPARE(shown, QStringList{QStringLiteral("打开串口出错，请确定串口是否已被占用")});
    QVERIFY(s.w->Timer2().isActive());
    QCOMPARE(s.w->lblCounter->text(), counter);
}

void TstPollingWindow::refusedInterval_data() {
    QTest::addColumn<QString>("interval");
    QTest::addColumn<QString>("message");

    const QString notNumber =
        QStringLiteral("你输入的定时时长格式有误，应该为数字，值范围为100-60000!");
    const QString outOfRange =
        QStringLiteral("你输入的定时时长格式有误，应该为数字，值范围为50-60000!");
    QTest::newRow("not a number") << "1s" << notNumber;
    QTest::newRow("empty") << "" << notNumber;
    QTest::newRow("49") << "49" << outOfRange;
    QTest::newRow("60001") << "60001" << outOfRange;
}

void TstPollingWindow::refusedInterval() {
    QFETCH(QString, interval);
    QFETCH(QString, message);

    SensorWindow s;
    START_WINDOW(s);
    s.w->txtTimerSet->setText(interval);
    QTest::mouseClick(s.w->cmdOneM, Qt::LeftButton);
    QCOMPARE(s.messages.texts(), QStringList{message});
    QVERIFY(!s.w->Timer2().isActive());
    QCOMPARE(s.lineTraffic(), QByteArray());
    QCOMPARE(s.w->lblCounter->text(), QStringLiteral("1"));
}

void TstPollingWindow::refusedIntervalWhilePollingResetsCounters() {
    SensorWindow s;
    START_WINDOW(s);
    s.w->txtTimerSet->setText(QStringLiteral("50"));
    QTest::mouseClick(s.w->cmdOneM, Qt::LeftButton);
    QCOMPARE(s.request(), kQuery);
    SENSOR_REPLIES(s, kQueryReply);
    QCOMPARE(s.request(), kQuery);
    QVERIFY(s.w->lblCounter->text() != QStringLiteral("1"));
    QVERIFY(s.w->lblErrCounter->text() != QStringLiteral("1"));

    s.w->txtTimerSet->setText(QStringLiteral("49"));
    QTest::mouseClick(s.w->cmdOneM, Qt::LeftButton);
    QCOMPARE(s.messages.texts().size(), 1);
    QCOMPARE(s.w->lblCounter->text(), QStringLiteral("1"));
    QCOMPARE(s.w->lblErrCounter->text(), QStringLiteral("1"));
    QCOMPARE(s.w->state().EventCount, 1);

    // Still polling at the old interval, counting from 1 again.
    QVERIFY(s.w->Timer2().isActive());
    QCOMPARE(s.w->Timer2().interval(), 50);
    QTRY_VERIFY_WITH_TIMEOUT(s.w->lblCounter->text().toInt() >= 2, 2000);
    QVERIFY(s.lineTraffic().contains(kQuery));
}

QTEST_MAIN(TstPollingWindow)
#include "tst_pollingwindow.moc"
