// The sensor's line vanishes under the tool, as when a USB adapter is pulled out mid-poll: the
// tool must keep running, say so once, and work again once the port is chosen anew.
#include "app/frmMain.h"
#include "serial/CommControl.h"
#include "tests/e2e/ToolWithSimFixture.h"
#include "tests/faults/PollDriver.h"
#include "tests/support/SimulatorProcess.h"
#include "tests/support/WindowBench.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

namespace {

const QString kPortClosed = QStringLiteral("打开串口出错，请确定串口是否已被占用");
constexpr int kReplyWaitMs = 1000;

} // namespace

class TstDeviceGone : public QObject {
    Q_OBJECT
private slots:
    void sensorVanishesWhilePollingAndReturns_data();
    void sensorVanishesWhilePollingAndReturns();
};

void TstDeviceGone::sensorVanishesWhilePollingAndReturns_data() {
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<bool>("queryPending"); // vanish between a query and its reply

    QTest::newRow("between polls") << QStringList{} << false;
    // At 1200 baud the sensor takes about 80 ms to answer, time enough to pull it away.
    QTest::newRow("query pending") << QStringList{"--line-delay", "--baud", "1200"} << true;
}

void TstDeviceGone::sensorVanishesWhilePollingAndReturns() {
    QFETCH(QStringList, options);
    QFETCH(bool, queryPending);

    // Outlives the window, so the window never sees it go; nobody reads its log.
    SimulatorProcess returned(SimulatorProcess::Log::Forwarded);
    ToolWithSimFixture rig;
    QVERIFY2(rig.start(options), qPrintable(rig.errorString()));
    frmMain &w = rig.window();
    // Polling on at an interval that never comes round during the test: the test drives ticks.
    w.txtTimerSet->setText(QStringLiteral("60000"));
    QTest::mouseClick(w.cmdOneM, Qt::LeftButton);
    QVERIFY(w.Timer2().isActive());
    for (int i = 0; i < 3; ++i) {
        const TickOutcome tick = pollTick(w, kReplyWaitMs);
        QVERIFY(tick.queried && tick.event);
        QCOMPARE(w.lampInFront(), Lamp::Connected);
    }
    QCOMPARE(w.txtValue(0)->text(), QStringLiteral("7.42"));
    ValueWatch values(w);

    if (queryPending) {
        w.Timer2_Timer();
        QCOMPARE(w.lampInFront(), Lamp::Yellow);
    }
    const std::int32_t events = w.state().EventCount;
    // SIGKILL: the simulator cleans nothing up, its side of the pseudo-terminal just closes.
    rig.simulator().kill();
    QVERIFY(rig.simulator().waitForFinished(5000));
    QTRY_VERIFY_WITH_TIMEOUT(!w.MSComm1().PortOpen(), 2000);
    // One event for the lost device; a flood of read errors would keep counting here.
    QTest::qWait(200);
    QCOMPARE(w.state().EventCount, events + 1);
    QVERIFY(rig.messages().texts().isEmpty());

    // The next tick meets the closed port and says so once; later ticks stay quiet.
    const int counter = w.lblCounter->text().toInt();
    for (int i = 0; i < 5; ++i) {
        w.Timer2_Timer();
        QTest::qWait(20);
    }
    QCOMPARE(rig.messages().texts(), QStringList{kPortClosed});
    QCOMPARE(w.lampInFront(), Lamp::NotConnected);
    QVERIFY(!w.state().PortReady);
    QVERIFY(w.Timer2().isActive());
    QCOMPARE(w.lblCounter->text().toInt(), counter + 1);
    QCOMPARE(w.state().EventCount, events + 1);
    QVERIFY(values.texts(0).isEmpty());

    // The sensor is back on the same link (another pH now); choosing COM1 again reaches it.
    QVERIFY2(returned.start({"--ph", "6.50"}, rig.linkPath()), qPrintable(returned.errorString()));
    QCOMPARE(w.Combo1->itemText(0), QStringLiteral("COM1"));
    pickEntry(w.Combo1, 0);
    QVERIFY(w.MSComm1().PortOpen());
    QVERIFY(w.state().PortReady);
    const TickOutcome tick = pollTick(w, kReplyWaitMs);
    QVERIFY(tick.queried && tick.event);
    QCOMPARE(w.txtValue(0)->text(), QStringLiteral("6.89"));
    QCOMPARE(w.lampInFront(), Lamp::Connected);
    QCOMPARE(values.texts(0), QStringList{QStringLiteral("6.89")});
    QCOMPARE(rig.messages().texts().size(), 1);
}

QTEST_MAIN(TstDeviceGone)
#include "tst_devicegone.moc"
