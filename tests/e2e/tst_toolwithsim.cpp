// The real window against the virtual sensor: what a user does with the tool, clicked through
// on the window, with every expectation worked out from the sensor's register formulas.
#include "app/frmMain.h"
#include "serial/CommControl.h"
#include "tests/e2e/ToolWithSimFixture.h"
#include "tests/support/ReferenceCrc.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <array>
#include <cmath>

namespace {

// The sensor's electrode gain (the simulator's default).
constexpr double kGain = 1.06;

// txtState shows each received byte as a blank and two upper-case hex digits.
QString shownAsReply(const QByteArray &bytes) {
    QString text;
    for (const char c : bytes)
        text += QStringLiteral(" %1").arg(quint8(c), 2, 16, QLatin1Char('0')).toUpper();
    return text;
}

int rawReading(double ph) {
    return int(std::lround(kGain * ph * 100.0));
}

// Register 0 for a solution of pH ph and a coefficient in hundredths.
int reportedHundredths(double ph, int coefficient) {
    return int(std::lround(rawReading(ph) * 100.0 / coefficient));
}

QString hundredths(int value) {
    return QStringLiteral("%1.%2").arg(value / 100).arg(value % 100, 2, 10, QLatin1Char('0'));
}

QByteArray word(int value) {
    return QByteArray::number(value, 16).rightJustified(4, '0');
}

// Every text each txtValue box takes on, for as long as the recorder lives.
class ValueRecorder {
public:
    explicit ValueRecorder(frmMain &window) {
        for (int box = 0; box < 4; ++box)
            QObject::connect(window.txtValue(box), &QLineEdit::textChanged, &m_context,
                             [this, box](const QString &text) { m_texts[box] << text; });
    }
    const QStringList &texts(int box) const { return m_texts[box]; }

private:
    QObject m_context;
    std::array<QStringList, 4> m_texts;
};

} // namespace

#define QX_CLICK(rig, button)                                                                      \
    QVERIFY2((rig).clickAndWaitForEvent(button), qPrintable((rig).errorString()))
#define QX_START(rig, ...) QVERIFY2((rig).start(__VA_ARGS__), qPrintable((rig).errorString()))
#define QX_SET_PH(rig, ph) QVERIFY2((rig).setPh(ph), qPrintable((rig).errorString()))

class TestToolWithSim : public QObject {
    Q_OBJECT
private slots:
    void queryShowsPh_data();
    void queryShowsPh();
    void pollingDecodesEveryReply();
    void coefficientReadAndWrite();
    void twoPointCalibration();
    void addressChange();
    void corruptRepliesNeverShown();
};

void TestToolWithSim::queryShowsPh_data() {
    QTest::addColumn<QString>("ph");
    QTest::addColumn<QString>("shown"); // round(1.06 * pH * 100) hundredths
    QTest::newRow("6.50") << "6.50"
                          << "6.89";
    QTest::newRow("7.00") << "7.00"
                          << "7.42";
    QTest::newRow("12.00") << "12.00"
                           << "12.72";
    QTest::newRow("one digit") << "0.50"
                               << "0.53";
    QTest::newRow("hundredths only") << "0.05"
                                     << "0.05";
}

void TestToolWithSim::queryShowsPh() {
    QFETCH(QString, ph);
    QFETCH(QString, shown);
    ToolWithSimFixture rig;
    QX_START(rig, {"--ph", ph});
    frmMain &w = rig.window();

    QX_CLICK(rig, w.comDoOnce);
    QCOMPARE(w.txtValue(0)->text(), shown);
    const int raw = rawReading(ph.toDouble());
    QCOMPARE(w.txtState->toPlainText(), shownAsReply(withCrc("010304" + word(raw) + word(raw))));
    QCOMPARE(w.lampInFront(), Lamp::Connected);
    QVERIFY2(rig.messages().texts().isEmpty(), qPrintable(rig.messages().texts().join('\n')));
}

// Polling at 50 ms against the sensor. A reply that comes in before the next tick is decoded;
// one that comes later is taken over by that tick's request (dropped, or shown as the answer to
// it), so how many replies are decoded depends on the machine's speed. What never depends on it:
// every tick sends one query, every serial event shows whole replies from the sensor and decodes
// the right value, and the reply to the last query, with no tick after it, is decoded.
void TestToolWithSim::pollingDecodesEveryReply() {
    ToolWithSimFixture rig;
    QX_START(rig);
    frmMain &w = rig.window();
    const QString expected = hundredths(reportedHundredths(7.00, 100));
    const QString expectedReply =
        shownAsReply(withCrc("010304" + word(rawReading(7.00)) + word(rawReading(7.00))));
    w.txtValue(0)->clear();
    ValueRecorder values(w);

    // How each serial event ended, looked at right after the window has handled it.
    struct Outcome {
        QString reply;
        Lamp lamp;
        QString value;
    };
    QList<Outcome> outcomes;
    QObject context;
    connect(&w.MSComm1(), &CommControl::OnComm, &context, [&] {
        outcomes.append({w.txtState->toPlainText(), w.lampInFront(), w.txtValue(0)->text()});
    });

    w.txtTimerSet->setText(QStringLiteral("50"));
    QTest::mouseClick(w.cmdOneM, Qt::LeftButton);
    QVERIFY(w.Timer2().isActive());
    QCOMPARE(w.Timer2().interval(), 50);
    QTRY_VERIFY_WITH_TIMEOUT(w.lblCounter->text().toInt() > 20, 20000);
    QTest::mouseClick(w.cmdStopOnce, Qt::LeftButton);
    QVERIFY(!w.Timer2().isActive());
    const QString stoppedAt = w.lblCounter->text();

    // The last query is answered and decoded: every tick sets the yellow lamp, only a decoded
    // reply turns it green.
    QTRY_COMPARE_WITH_TIMEOUT(w.lampInFront(), Lamp::Connected, 10000);
    QTest::qWait(200); // four intervals: no tick, and no second answer, may come after the stop
    QCOMPARE(w.lblCounter->text(), stoppedAt);

    // lblCounter counts the queries from 1, lblErrCounter the events from 1; the sensor answers
    // each query once, so there are never more events than queries.
    const int queries = stoppedAt.toInt() - 1;
    const int events = w.lblErrCounter->text().toInt() - 1;
    QVERIFY2(events >= 1 && events <= queries, qPrintable(QStringLiteral("%1 events for %2 queries")
                                                              .arg(events)
                                                              .arg(queries)));
    QCOMPARE(outcomes.size(), events);
    for (const Outcome &o : outcomes) {
        // A late reply and the next one can come in before the event is handled; the event
        // takes every byte buffered, and decodes the first reply.
        const int replies = int(o.reply.size() / expectedReply.size());
        QVERIFY(replies >= 1);
        QCOMPARE(o.reply, expectedReply.repeated(replies));
        QCOMPARE(o.lamp, Lamp::Connected); // yellow would mean the reply was not decoded
        QCOMPARE(o.value, expected);
    }
    QCOMPARE(values.texts(0), QStringList{expected});
    QVERIFY2(rig.messages().texts().isEmpty(), qPrintable(rig.messages().texts().join('\n')));
}

void TestToolWithSim::coefficientReadAndWrite() {
    ToolWithSimFixture rig;
    QX_START(rig);
    frmMain &w = rig.window();

    QX_CLICK(rig, w.cmdREADS);
    QCOMPARE(w.txtsetValue(0)->text(), QStringLiteral("1.000"));
    QX_CLICK(rig, w.comDoOnce);
    QCOMPARE(w.txtValue(0)->text(), hundredths(reportedHundredths(7.00, 100)));

    w.txtsetValue(0)->setText(QStringLiteral("1.25"));
    QX_CLICK(rig, w.cmdSet(0));
    // The sensor echoes the write of 125 (0x7D) to register 0x0A04.
    QCOMPARE(w.txtState->toPlainText(), shownAsReply(withCrc("01060A04007D")));

    QX_CLICK(rig, w.cmdREADS);
    QCOMPARE(w.txtsetValue(0)->text(), QStringLiteral("1.250"));
    QX_CLICK(rig, w.comDoOnce);
    QCOMPARE(w.txtValue(0)->text(), hundredths(reportedHundredths(7.00, 125))); // 5.94
    QVERIFY2(rig.messages().texts().isEmpty(), qPrintable(rig.messages().texts().join('\n')));
}

void TestToolWithSim::twoPointCalibration() {
    ToolWithSimFixture rig;
    QX_START(rig, {"--stdin-control"});
    frmMain &w = rig.window();
    const double alkaline = w.txtVH->text().toDouble();
    const double acid = w.TXTVL->text().toDouble();
    QCOMPARE(alkaline, 9.18);
    QCOMPARE(acid, 4.01);

    QX_SET_PH(rig, alkaline);
    QX_CLICK(rig, w.cmdREAD(1));
    QCOMPARE(w.txtsetValue(1)->text(), QString::number(rawReading(alkaline))); // 973
    QX_SET_PH(rig, acid);
    QX_CLICK(rig, w.cmdREAD(2));
    QCOMPARE(w.txtsetValue(2)->text(), QString::number(rawReading(acid))); // 425

    QTest::mouseClick(w.cmdCuaF, Qt::LeftButton);
    const double slope = double(rawReading(alkaline) - rawReading(acid)) / (918 - 401);
    bool isNumber = false;
    const double computed = w.txtsetValue(0)->text().toDouble(&isNumber);
    QVERIFY2(isNumber && std::fabs(computed - slope) < 1e-6, qPrintable(w.txtsetValue(0)->text()));

    QX_CLICK(rig, w.cmdSet(0));
    const int coefficient = int(std::lround(slope * 100)); // 106, the electrode's gain
    QCOMPARE(w.txtState->toPlainText(), shownAsReply(withCrc("01060A04" + word(coefficient))));

    // Calibrated, the tool shows the solution's true pH across the range.
    for (const double ph : {7.00, 4.01, 9.18, 10.50, 1.00}) {
        QX_SET_PH(rig, ph);
        QX_CLICK(rig, w.comDoOnce);
        const QString shown = w.txtValue(0)->text();
        QCOMPARE(shown, hundredths(reportedHundredths(ph, coefficient)));
        QVERIFY2(std::fabs(shown.toDouble() - ph) <= 0.01 + 1e-9, qPrintable(shown));
    }
    QX_CLICK(rig, w.cmdREADS);
    QCOMPARE(w.txtsetValue(0)->text(), QStringLiteral("1.060"));
    QVERIFY2(rig.messages().texts().isEmpty(), qPrintable(rig.messages().texts().join('\n')));
}

void TestToolWithSim::addressChange() {
    ToolWithSimFixture rig;
    QX_START(rig, {"--ph", "6.50"});
    frmMain &w = rig.window();

    w.txtSetID(0)->setText(QStringLiteral("1"));
    w.txtSetID(1)->setText(QStringLiteral("7"));
    QX_CLICK(rig, w.cmdChangeID);
    QCOMPARE(w.txtState->toPlainText(), shownAsReply(withCrc("07060107")));
    QCOMPARE(w.txtStationID->text(), QStringLiteral("7"));
    QCOMPARE(w.txtSetID(0)->text(), QStringLiteral("7"));

    // Only a sensor now at address 7 answers the query that txtStationID addresses.
    w.txtValue(0)->clear();
    QX_CLICK(rig, w.comDoOnce);
    QVERIFY(w.txtState->toPlainText().startsWith(QLatin1String(" 07 03 04")));
    QCOMPARE(w.txtValue(0)->text(), hundredths(reportedHundredths(6.50, 100)));
    QCOMPARE(w.lampInFront(), Lamp::Connected);

    w.txtSetID(0)->clear();
    QX_CLICK(rig, w.cmdReadAdd);
    QCOMPARE(w.txtState->toPlainText(), shownAsReply(withCrc("07250107")));
    QCOMPARE(w.txtSetID(0)->text(), QStringLiteral("7"));
    QVERIFY2(rig.messages().texts().isEmpty(), qPrintable(rig.messages().texts().join('\n')));
}

void TestToolWithSim::corruptRepliesNeverShown() {
    ToolWithSimFixture rig;
    QX_START(rig, {"--ph", "6.50", "--corrupt", "0.5", "--seed", "7305"});
    frmMain &w = rig.window();
    // Registers 0-4: the values land in boxes 0 (reg 0), 1 (reg 2) and 2 (reg 4, thousandths).
    w.txtDataLength->setText(QStringLiteral("5"));
    for (int box = 0; box < 4; ++box)
        w.txtValue(box)->clear();
    ValueRecorder values(w);

    const int raw = rawReading(6.50);
    const QByteArray sound =
        withCrc("01030A" + word(raw) + word(raw) + word(2500) + word(0) + word(100));
    int corrupted = 0;
    constexpr int kQueries = 40;
    for (int i = 0; i < kQueries; ++i) {
        QX_CLICK(rig, w.comDoOnce);
        const QByteArray got = QByteArray::fromHex(w.txtState->toPlainText().toLatin1());
        QCOMPARE(got.size(), sound.size());
        if (got == sound) {
            QCOMPARE(w.lampInFront(), Lamp::Connected);
            continue;
        }
        ++corrupted;
        int differing = 0;
        for (int b = 0; b < got.size(); ++b)
            differing += got[b] != sound[b];
        QCOMPARE(differing, 1); // the sensor flips one byte a reply
        QCOMPARE(w.lampInFront(), Lamp::Yellow);
    }
    QVERIFY2(corrupted > 0 && corrupted < kQueries, qPrintable(QString::number(corrupted)));

    QCOMPARE(values.texts(0), QStringList{hundredths(reportedHundredths(6.50, 100))});
    QCOMPARE(values.texts(1), QStringList{QStringLiteral("25.00")});
    QCOMPARE(values.texts(2), QStringList{QStringLiteral("0.100")});
    QVERIFY(values.texts(3).isEmpty());
    QVERIFY2(rig.messages().texts().isEmpty(), qPrintable(rig.messages().texts().join('\n')));
}

QTEST_MAIN(TestToolWithSim)
#include "tst_toolwithsim.moc"
