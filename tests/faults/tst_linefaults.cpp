// A noisy RS-485 line and a sensor at the wrong baud rate: whatever arrives, no value the sensor
// did not send may ever appear in a value box, and polling must go on.
#include "app/frmMain.h"
#include "serial/CommControl.h"
#include "tests/e2e/ToolWithSimFixture.h"
#include "tests/faults/PollDriver.h"
#include "tests/support/WindowBench.h"
#include "tests/support/ReferenceCrc.h"
#include "tests/support/SensorDefaults.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <random>

namespace {

// The simulator's defaults. Reading five registers fills boxes 0 (reg 0), 1 (reg 2) and 2 (reg 4).
const QByteArray kFiveRegisters = sensordefaults::kFiveRegistersReply;
const QByteArray kTwoRegisters = sensordefaults::kTwoRegistersReply;
const QByteArray kQueryTwo = sensordefaults::kQueryTwo;
const std::array<QSet<QString>, 4> kSensorValues{
    QSet<QString>{sensordefaults::kShownPh}, QSet<QString>{sensordefaults::kShownTemperature},
    QSet<QString>{sensordefaults::kShownCoefficient}, QSet<QString>{}};

int differingBytes(const QByteArray &a, const QByteArray &b) {
    int n = 0;
    for (qsizetype i = 0; i < qMin(a.size(), b.size()); ++i)
        n += a[i] != b[i];
    return n;
}

QByteArray randomBytes(std::mt19937 &random, int minCount, int maxCount) {
    QByteArray bytes(std::uniform_int_distribution<int>(minCount, maxCount)(random), '\0');
    std::uniform_int_distribution<int> value(0, 255);
    for (char &c : bytes)
        c = char(value(random));
    return bytes;
}

} // namespace

class TstLineFaults : public QObject {
    Q_OBJECT
private slots:
    void faultyRepliesNeverShown_data();
    void faultyRepliesNeverShown();
    void randomBytesOnTheLine();
    void sensorAtOtherBaudRate_data();
    void sensorAtOtherBaudRate();
};

void TstLineFaults::faultyRepliesNeverShown_data() {
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("ticks");

    QTest::newRow("1% corrupted, 1% dropped")
        << QStringList{"--corrupt", "0.01", "--drop", "0.01", "--seed", "7305"} << 1000;
    QTest::newRow("stray bytes after every reply")
        << QStringList{"--noise", "1", "--seed", "11"} << 300;
    QTest::newRow("every fault at once")
        << QStringList{"--corrupt", "0.1", "--drop", "0.05", "--noise", "0.3", "--seed", "3"}
        << 300;
}

// Each tick's outcome is sorted by what the line did to the reply: decoded (sound, shown),
// corrupted (one byte flipped, refused), dropped (no event), or spoiled by the sensor's stray
// bytes of the tick before arriving after the next query went out (refused). Stray bytes that
// trail a reply must not stop it being decoded.
void TstLineFaults::faultyRepliesNeverShown() {
    QFETCH(QStringList, options);
    QFETCH(int, ticks);

    ToolWithSimFixture rig;
    QVERIFY2(rig.start(options), qPrintable(rig.errorString()));
    frmMain &w = rig.window();
    w.txtDataLength->setText(QStringLiteral("5"));
    ValueWatch values(w);
    const bool corrupts = options.contains("--corrupt");
    const bool drops = options.contains("--drop");
    const bool noise = options.contains("--noise");
    const int counterBefore = w.lblCounter->text().toInt();
    const QByteArray &sound = kFiveRegisters;
    // A reply that starts with 1 to 4 stray bytes and goes on as the sound reply (a corrupted
    // one allowed its one flipped byte).
    const auto afterStrayBytes = [&](const QByteArray &reply) {
        for (int k = 1; k <= 4 && k < reply.size(); ++k) {
            const QByteArray rest = reply.mid(k, sound.size());
            if (differingBytes(rest, sound) <= (corrupts ? 1 : 0))
                return true;
        }
        return false;
    };

    int sent = 0, decoded = 0, corrupted = 0, dropped = 0, spoiled = 0;
    for (int i = 0; i < ticks; ++i) {
        const QString where = QStringLiteral("tick %1").arg(i);
        const TickOutcome tick = pollTick(w, drops ? 300 : 2000);
        QVERIFY2(tick.queried, qPrintable(where + QStringLiteral(": no query sent")));
        ++sent;
        if (!tick.event) {
            QVERIFY2(drops, qPrintable(where + QStringLiteral(": no reply")));
            QCOMPARE(tick.lamp, Lamp::Yellow);
            ++dropped;
            continue;
        }
        const QByteArray reply = tick.reply.left(sound.size());
        if (tick.lamp == Lamp::Connected) {
            QCOMPARE(reply.toHex(' '), sound.toHex(' '));
            ++decoded;
            continue;
        }
        QCOMPARE(tick.lamp, Lamp::Yellow);
        if (corrupts && reply.size() == sound.size() && differingBytes(reply, sound) == 1) {
            ++corrupted;
        } else if (noise && afterStrayBytes(tick.reply)) {
            ++spoiled;
        } else {
            QFAIL(qPrintable(where + QStringLiteral(": refused reply the faults do not explain: ") +
                             QString::fromLatin1(tick.reply.toHex(' '))));
        }
    }
    qInfo("queries sent %d, decoded %d, corrupted and refused %d, dropped %d, spoiled by stray "
          "bytes %d",
          sent, decoded, corrupted, dropped, spoiled);

    QCOMPARE(sent, ticks);
    QCOMPARE(w.lblCounter->text().toInt(), counterBefore + ticks);
    QCOMPARE(decoded + corrupted + dropped + spoiled, ticks);
    // The seeds are chosen so each fault asked for happens.
    QCOMPARE(corrupted > 0, corrupts);
    QCOMPARE(dropped > 0, drops);
    // How many stray bytes come in after the next query went out depends on the machine's speed,
    // not on the tool: each such tick is refused above, none may be shown.
    QVERIFY2(values.foreign(kSensorValues).isEmpty(),
             qPrintable(values.foreign(kSensorValues).join('\n')));
    QCOMPARE(w.txtValue(0)->text(), QStringLiteral("7.42"));
    QVERIFY(w.MSComm1().PortOpen());
    QVERIFY(rig.messages().texts().isEmpty());
}

// The test plays the line itself: seeded random bytes while nothing is asked, then around the
// replies to queries. Bytes before a reply spoil it; bytes after it do not.
void TstLineFaults::randomBytesOnTheLine() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    WindowBench bench(dir.path());
    PtyPair *line = bench.linkPty(1);
    QVERIFY2(line, "no pseudo-terminal for COM1");
    QVERIFY(bench.writeCommSet("1,9600\r\n"));
    frmMain &w = bench.start();
    QVERIFY(w.MSComm1().PortOpen());
    ValueWatch values(w);
    std::mt19937 random(20240613);

    // Idle: no query pending, nothing is a reading.
    for (int i = 0; i < 100; ++i) {
        QVERIFY(line->write(randomBytes(random, 1, 64)));
        QTest::qWait(2);
    }
    QTest::qWait(50);
    QVERIFY(values.texts(0).isEmpty());
    QCOMPARE(w.txtValue(0)->text(), QStringLiteral("0"));

    enum Pattern { NoiseOnly, NoiseThenReply, ReplyThenNoise, Clean };
    int decoded = 0, expectedDecoded = 0;
    for (int i = 0; i < 200; ++i) {
        const auto pattern = Pattern(std::uniform_int_distribution<int>(0, 3)(random));
        w.comDoOnce_Click();
        QCOMPARE(line->readExactly(8, 2000).toHex(' '), kQueryTwo.toHex(' '));
        const std::int32_t events = w.state().EventCount;
        switch (pattern) {
        case NoiseOnly:
            QVERIFY(line->write(randomBytes(random, 1, 40)));
            break;
        case NoiseThenReply: // shorter than the reply, so it and the reply make one event
            QVERIFY(line->write(randomBytes(random, 1, kTwoRegisters.size() - 1)));
            QTest::qWait(2);
            QVERIFY(line->write(kTwoRegisters));
            break;
        case ReplyThenNoise:
            QVERIFY(line->write(kTwoRegisters));
            QTRY_VERIFY_WITH_TIMEOUT(w.state().EventCount != events, 2000);
            QVERIFY(line->write(randomBytes(random, 1, 40)));
            break;
        case Clean:
            QVERIFY(line->write(kTwoRegisters));
            break;
        }
        QTest::qWait(5);
        if (pattern == NoiseThenReply || pattern == Clean)
            QTRY_VERIFY_WITH_TIMEOUT(w.state().EventCount != events, 2000);
        const bool sound = pattern == ReplyThenNoise || pattern == Clean;
        expectedDecoded += sound;
        decoded += w.lampInFront() == Lamp::Connected;
        QVERIFY2((w.lampInFront() == Lamp::Connected) == sound,
                 qPrintable(QStringLiteral("exchange %1, pattern %2").arg(i).arg(pattern)));
    }
    qInfo("exchanges 200, decoded %d", decoded);
    QVERIFY(expectedDecoded > 0 && expectedDecoded < 200);
    QCOMPARE(decoded, expectedDecoded);
    QCOMPARE(values.texts(0), QStringList{QStringLiteral("7.42")});
    QVERIFY(values.foreign(kSensorValues).isEmpty());
    QVERIFY(w.MSComm1().PortOpen());
    QVERIFY(bench.messages.texts().isEmpty());
}

void TstLineFaults::sensorAtOtherBaudRate_data() {
    QTest::addColumn<int>("sensorRate");
    QTest::addColumn<bool>("event"); // whether what the tool hears reaches the armed length
    QTest::addColumn<int>("heard");  // bytes the tool hears for each reply

    // The tool stays at 9600 baud, as comm.set says.
    QTest::newRow("sensor at 19200") << 19200 << false << 0;
    QTest::newRow("sensor at 4800") << 4800 << true << 18;
    QTest::newRow("same rate (control)") << 9600 << true << 9;
}

void TstLineFaults::sensorAtOtherBaudRate() {
    QFETCH(int, sensorRate);
    QFETCH(bool, event);
    QFETCH(int, heard);

    ToolWithSimFixture rig;
    QVERIFY2(rig.start({"--baud", QString::number(sensorRate), "--strict-baud"}),
             qPrintable(rig.errorString()));
    frmMain &w = rig.window();
    QCOMPARE(w.MSComm1().Settings(), QStringLiteral("9600,N,8,1"));
    ValueWatch values(w);
    const bool sameRate = sensorRate == 9600;
    const int counterBefore = w.lblCounter->text().toInt();

    constexpr int kTicks = 30;
    for (int i = 0; i < kTicks; ++i) {
        const TickOutcome tick = pollTick(w, event ? 2000 : 100);
        QVERIFY(tick.queried);
        // Where one reply is too short for an event, the bytes of a reply that came in after
        // the next query went out can add up with that query's to one; it is still refused.
        if (event) {
            QVERIFY(tick.event);
            QCOMPARE(tick.reply.size(), heard);
        }
        QCOMPARE(tick.lamp, sameRate ? Lamp::Connected : Lamp::Yellow);
    }
    QCOMPARE(w.lblCounter->text().toInt(), counterBefore + kTicks);
    QCOMPARE(w.txtValue(0)->text(), sameRate ? QStringLiteral("7.42") : QStringLiteral("0"));
    QVERIFY(values.foreign(kSensorValues).isEmpty());
    QVERIFY(w.MSComm1().PortOpen());
    QVERIFY(rig.messages().texts().isEmpty());
    if (sameRate)
        return;

    // The fix on site: choose the sensor's rate and save; the next query reads the sensor.
    const int rateEntry = w.Combo2->findText(QString::number(sensorRate));
    QVERIFY(rateEntry >= 0);
    pickEntry(w.Combo2, rateEntry);
    QTest::mouseClick(w.cmdCom, Qt::LeftButton);
    QCOMPARE(rig.messages().texts(), QStringList{QStringLiteral("串口设置保存成功")});
    QCOMPARE(w.MSComm1().Settings(), QStringLiteral("%1,N,8,1").arg(sensorRate));
    const TickOutcome tick = pollTick(w, 2000);
    QVERIFY(tick.event);
    QCOMPARE(tick.lamp, Lamp::Connected);
    QCOMPARE(w.txtValue(0)->text(), QStringLiteral("7.42"));
}

QTEST_MAIN(TstLineFaults)
#include "tst_linefaults.moc"
