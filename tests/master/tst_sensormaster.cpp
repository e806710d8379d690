// The master's requests, retries and outcomes over a scripted transport: what is sent, how often,
// and what each call comes to. Frames carry a CRC computed apart from the program's own.
#include "master/SensorMaster.h"
#include "tests/master/ScriptedTransport.h"

#include <QTest>

namespace {

// One master call as a data row names it. run() picks the method from kind and reads a and b as
// that method's arguments. The station and value are narrowed to std::uint8_t or std::uint16_t,
// while an address change passes both ints as they are.
struct Call {
    enum Kind { Record, Register, WriteCoefficient, SetCoefficient, Address, ChangeAddress };
    Kind kind = Record;
    int a = 0; // station, or the old address
    int b = 0; // register, hundredths, or the new address
};

// Builds the test's own short label for a fault, which the expected outcome strings spell out;
// these labels are not Fault::text(), which faultTexts checks. An exception carries its code, as
// in "exception 2". Unsound says nothing by itself, so the label comes from the flaw.
QString failureName(const master::Fault &fault) {
    switch (fault.failure) {
    case master::Failure::None:
        return QStringLiteral("none");
    case master::Failure::Refused:
        return QStringLiteral("refused");
    case master::Failure::Timeout:
        return QStringLiteral("timeout");
    case master::Failure::Exception:
        return QStringLiteral("exception %1").arg(fault.exceptionCode);
    case master::Failure::DeviceGone:
        return QStringLiteral("gone");
    case master::Failure::Stopped:
        return QStringLiteral("stopped");
    // Unsound leaves the first switch to be named by its flaw in the second.
    case master::Failure::Unsound:
        break;
    }
    // Reached only for Unsound, or for a failure value the first switch does not list.
    switch (fault.flaw) {
    case master::Flaw::BadCrc:
        return QStringLiteral("unsound: CRC");
    case master::Flaw::WrongStation:
        return QStringLiteral("unsound: station");
    case master::Flaw::WrongFunction:
        return QStringLiteral("unsound: function");
    case master::Flaw::MissingRegisters:
        return QStringLiteral("unsound: byte count");
    case master::Flaw::NotEcho:
        return QStringLiteral("unsound: not an echo");
    case master::Flaw::Malformed:
        return QStringLiteral("unsound: malformed");
    // Flaw::None here falls through to "unsound: ?", so an Unsound fault without a flaw still
    // shows up in the compared text instead of matching some row.
    case master::Flaw::None:
        break;
    }
    return QStringLiteral("unsound: ?");
}

// The four record fields, joined by spaces in the order kRecord expects. For the reply to station
// 1, that is "701 -12 2500 100".
QString valueText(const SensorRecord &r) {
    return QStringLiteral("%1 %2 %3 %4")
        .arg(r.phHundredths)
        .arg(r.raw)
        .arg(r.temperatureHundredths)
        .arg(r.coefficientHundredths);
}
// Overload for outcomes whose value is one number, as from readRegister, writeCoefficient and
// readAddress.
QString valueText(int value) {
    return QString::number(value);
}

// "ok VALUE after N" or "FAILURE after N", N the requests the call made.
template <typename T> QString described(const master::Outcome<T> &o) {
    // *o.value is read only when ok() holds, so a failed outcome's value is never touched.
    const QString what =
        o.ok() ? QStringLiteral("ok ") + valueText(*o.value) : failureName(o.fault);
    // A value and a failure never come together.
    if (o.ok() != (o.fault.failure == master::Failure::None))
        return QStringLiteral("inconsistent: ") + what;
    // attempts counts the requests the call made, retries included. With retries 2, two silences
    // and then a reply give "after 3".
    return what + QStringLiteral(" after %1").arg(o.attempts);
}

// Unknown and any value not listed both read "unknown".
QString stateName(master::WriteState state) {
    switch (state) {
    case master::WriteState::Written:
        return QStringLiteral("written");
    case master::WriteState::NotWritten:
        return QStringLiteral("not written");
    case master::WriteState::Unknown:
        break;
    }
    return QStringLiteral("unknown");
}

// Turns one call into the single line of text a row compares. For set and change, each later step
// is shown as "none" when its outcome made no attempt, which means that step was never tried.
QString run(master::SensorMaster &m, const Call &call) {
    switch (call.kind) {
    case Call::Record:
        return described(m.readRecord(std::uint8_t(call.a)));
    case Call::Register:
        return described(m.readRegister(std::uint8_t(call.a), std::uint8_t(call.b)));
    case Call::WriteCoefficient:
        return described(m.writeCoefficient(std::uint8_t(call.a), std::uint16_t(call.b)));
    // The read-back is shown as "none" when it made no attempts; an exception on the write is one
    // such case.
    case Call::SetCoefficient: {
        const master::CoefficientWrite w =
            m.setCoefficient(std::uint8_t(call.a), std::uint16_t(call.b));
        return stateName(w.state) + QStringLiteral("; write: ") + described(w.write) +
               QStringLiteral("; read back: ") +
               (w.readBack.attempts ? described(w.readBack) : QStringLiteral("none"));
    }
    case Call::Address:
        return described(m.readAddress());
    // The address change is handled after the switch, where its three outcomes are joined.
    case Call::ChangeAddress:
        break;
    }
    // The addresses go in as plain ints, so a value such as 36 reaches the master whole. The
    // master then refuses it with no request sent.
    const master::AddressChange c = m.changeAddress(call.a, call.b);
    // change is the change request itself, check is the lookup at the new address, and old is the
    // lookup at the old one.
    return stateName(c.state) + QStringLiteral("; change: ") + described(c.change) +
           QStringLiteral("; check: ") +
           (c.check.attempts ? described(c.check) : QStringLiteral("none")) +
           QStringLiteral("; old: ") +
           (c.oldCheck.attempts ? described(c.oldCheck) : QStringLiteral("none"));
}

// Gives each body a CRC with withCrc and turns it into hexOf text, the same form ScriptedTransport
// appends to sent. That way expected and recorded frames compare as plain lists.
QList<QByteArray> frames(std::initializer_list<QByteArray> bodiesHex) {
    QList<QByteArray> list;
    for (const QByteArray &body : bodiesHex)
        list << hexOf(withCrc(body));
    return list;
}
// One copy of the same request for each time it is sent; times 0 gives an empty list.
QList<QByteArray> repeated(const QByteArray &bodyHex, int times) {
    QList<QByteArray> list;
    for (int i = 0; i < times; ++i)
        list << hexOf(withCrc(bodyHex));
    return list;
}

// Station 1: pH 7.01, raw -12, 25.00 °C, reserved 0, coefficient 1.00.
const QByteArray kRecordRequest = "010300000005";
// The whole reply with its CRC, 15 bytes. Rows cut it with left and mid to deliver it in pieces or
// truncated.
const QByteArray kRecordReply = withCrc("01030A02BDFFF409C400000064");
// What valueText makes of kRecordReply.
const QString kRecord = QStringLiteral("701 -12 2500 100");
// Both the request and the echo a sound reply repeats; rows wrap it with withCrc for either use.
const QByteArray kCoefficientWrite = "01060A04006A"; // 1.06
// The read-back that setCoefficient sends after its write.
const QByteArray kCoefficientRead = "010300040001";
// The request readAddress sends; every address row expects this same frame, whichever station
// answers.
const QByteArray kAddressRead = "FA2502000001";
const QByteArray kChange = "01060B000005"; // 1 to 5
// The check changeAddress sends at the new address 5; kCheckAt1 is the one at the old address 1.
const QByteArray kCheckAt5 = "050300000001";
const QByteArray kCheckAt1 = "010300000001";

} // namespace

// Lets QTest store Call and LineScript in data columns. These declarations must stand outside any
// namespace.
Q_DECLARE_METATYPE(Call)
Q_DECLARE_METATYPE(LineScript)

class TestSensorMaster : public QObject {
    Q_OBJECT
private slots:
    // calls_data lists the rows; calls runs each on a fresh transport and master.
    void calls_data();
    void calls();
    void severalStationsOnOneLine();
    // faultTexts checks the front-end wording, apart from the labels failureName builds.
    void faultTexts();
};

// Each row holds a call, the retry count, the line's script, every frame expected on the wire in
// order, and the outcome text from run().
void TestSensorMaster::calls_data() {
    QTest::addColumn<Call>("call");
    QTest::addColumn<int>("retries");
    QTest::addColumn<LineScript>("line");
    QTest::addColumn<QList<QByteArray>>("sent");
    QTest::addColumn<QString>("outcome");

    const Call record{Call::Record, 1, 0};
    const Call write{Call::WriteCoefficient, 1, 106};
    const Call address{Call::Address, 0, 0};
    const Call change{Call::ChangeAddress, 1, 5};
    // Built with fromHex rather than withCrc, so its last two bytes stand as written and the frame
    // fails the CRC check.
    const QByteArray badCrc = QByteArray::fromHex("01030A02BDFFF409C400000064FFFF");

    // Reads: sound, split, retried after timeouts and unsound replies, up to the retries.
    QTest::newRow("record, sound reply")
        << record << 2 << LineScript{arrive(kRecordReply)} << frames({kRecordRequest})
        << "ok " + kRecord + " after 1";
    // The pieces cover 2 bytes, then 9, then the remaining 4 of 15. The master must gather them
    // across three receives into one reply with one request.
    QTest::newRow("record, reply in three pieces")
        << record << 2
        << LineScript{arrive(kRecordReply.left(2)), arrive(kRecordReply.mid(2, 9)),
                      arrive(kRecordReply.mid(11))}
        << frames({kRecordRequest}) << "ok " + kRecord + " after 1";
    // Two bytes past the end of a sound reply still give a sound read with no retry.
    QTest::newRow("record, noise after the reply in the same piece")
        << record << 2 << LineScript{arrive(kRecordReply + "\xAA\x55")} << frames({kRecordRequest})
        << "ok " + kRecord + " after 1";
    // Each silence uses one retry: with retries 2, at most 3 requests are sent.
    QTest::newRow("record, two timeouts then a reply: retried twice")
        << record << 2 << LineScript{silence(), silence(), arrive(kRecordReply)}
        << repeated(kRecordRequest, 3) << "ok " + kRecord + " after 3";
    QTest::newRow("record, timeouts past the retries")
        << record << 2 << LineScript{silence(), silence(), silence()} << repeated(kRecordRequest, 3)
        << "timeout after 3";
    // Retries 0 means exactly one request, and its timeout ends the call.
    QTest::newRow("record, no retries")
        << record << 0 << LineScript{silence()} << repeated(kRecordRequest, 1) << "timeout after 1";
    // The 7 bytes received before the silence must not be joined to the next reply; the retry is
    // read whole, so the call ends after 2.
    QTest::newRow("record, half a reply then silence: retried")
        << record << 2 << LineScript{arrive(kRecordReply.left(7)), silence(), arrive(kRecordReply)}
        << repeated(kRecordRequest, 2) << "ok " + kRecord + " after 2";
    QTest::newRow("record, bad CRC then sound")
        << record << 2 << LineScript{arrive(badCrc), arrive(kRecordReply)}
        << repeated(kRecordRequest, 2) << "ok " + kRecord + " after 2";
    // A reply from another station is unsound and retried, and the flaw is what is left once the
    // retries are used up.
    QTest::newRow("record, another station answers every time")
        << record << 2
        << LineScript{arrive(withCrc("02030A02BDFFF409C400000064")),
                      arrive(withCrc("02030A02BDFFF409C400000064")),
                      arrive(withCrc("02030A02BDFFF409C400000064"))}
        << repeated(kRecordRequest, 3) << "unsound: station after 3";
    // A wrong function code is retried like the wrong station, and here the retry succeeds.
    QTest::newRow("record, another function, then sound")
        << record << 2
        << LineScript{arrive(withCrc("01040A02BDFFF409C400000064")), arrive(kRecordReply)}
        << repeated(kRecordRequest, 2) << "ok " + kRecord + " after 2";
    // Sound framing, but the byte count announces 4 registers.
    QTest::newRow("record, reply lacks a register")
        << record << 1
        << LineScript{arrive(withCrc("01030802BDFFF409C400000064")),
                      arrive(withCrc("01030802BDFFF409C400000064"))}
        << repeated(kRecordRequest, 2) << "unsound: byte count after 2";
    // A gateway's "no answer from the sensor" (0x0B) and "line unavailable" (0x0A) are silence.
    QTest::newRow("record, gateway's 0x0B then a reply: retried as a timeout")
        << record << 2 << LineScript{arrive(withCrc("01830B")), arrive(kRecordReply)}
        << repeated(kRecordRequest, 2) << "ok " + kRecord + " after 2";
    // Gateway codes 0x0A and 0x0B use up retries and end as a timeout. The exceptions in the next
    // rows end the call on the first reply.
    QTest::newRow("record, gateway's 0x0A past the retries")
        << record << 1 << LineScript{arrive(withCrc("01830A")), arrive(withCrc("01830A"))}
        << repeated(kRecordRequest, 2) << "timeout after 2";
    QTest::newRow("record, exception reply not retried")
        << record << 2 << LineScript{arrive(withCrc("018302"))} << frames({kRecordRequest})
        << "exception 2 after 1";
    QTest::newRow("record, exception after a timeout")
        << record << 2 << LineScript{silence(), arrive(withCrc("018304"))}
        << repeated(kRecordRequest, 2) << "exception 4 after 2";
    // Device gone and stop end the call at once.
    QTest::newRow("record, device gone part-way through the reply")
        << record << 2 << LineScript{arrive(kRecordReply.left(6)), gone()}
        << frames({kRecordRequest}) << "gone after 1";
    // The retry's send fails, so only the first frame is recorded, yet the call counts 2 attempts.
    QTest::newRow("record, device gone before the retry is sent")
        << record << 2 << LineScript{silence(), goneAtSend()} << frames({kRecordRequest})
        << "gone after 2";
    // A stop ends the call at once with no retry, even with retries left.
    QTest::newRow("record, stopped while waiting")
        << record << 2 << LineScript{stop()} << frames({kRecordRequest}) << "stopped after 1";
    // A Register call puts its station and register into the request.
    QTest::newRow("register 4 of station 7")
        << Call{Call::Register, 7, 4} << 2 << LineScript{arrive(withCrc("0703020064"))}
        << frames({"070300040001"}) << "ok 100 after 1";

    // The coefficient write: the echo is its reply, and it is retried like a read.
    QTest::newRow("coefficient write, echoed")
        << write << 2 << LineScript{arrive(withCrc(kCoefficientWrite))}
        << frames({kCoefficientWrite}) << "ok 106 after 1";
    QTest::newRow("coefficient write, retried after a timeout")
        << write << 2 << LineScript{silence(), arrive(withCrc(kCoefficientWrite))}
        << repeated(kCoefficientWrite, 2) << "ok 106 after 2";
    // A reply that is not the echo is unsound and retried. Retries 1 gives 2 writes.
    QTest::newRow("coefficient write, reply with another value")
        << write << 1
        << LineScript{arrive(withCrc("01060A040064")), arrive(withCrc("01060A040064"))}
        << repeated(kCoefficientWrite, 2) << "unsound: not an echo after 2";
    QTest::newRow("coefficient write, exception not retried")
        << write << 2 << LineScript{arrive(withCrc("018603"))} << frames({kCoefficientWrite})
        << "exception 3 after 1";

    // The coefficient set: written, then read back, whatever became of the write's reply.
    const Call set{Call::SetCoefficient, 1, 106};
    // A read-back that differs decides the state, even after a sound echo.
    QTest::newRow("set, echoed, read back with another value: not written")
        << set << 2 << LineScript{arrive(withCrc(kCoefficientWrite)), arrive(withCrc("0103020064"))}
        << frames({kCoefficientWrite, kCoefficientRead})
        << "not written; write: ok 106 after 1; read back: ok 100 after 1";
    // With the read-back silent, the echo alone makes the state written.
    QTest::newRow("set, echoed, read back silent: written, as the echo says")
        << set << 1 << LineScript{arrive(withCrc(kCoefficientWrite)), silence(), silence()}
        << (frames({kCoefficientWrite}) + repeated(kCoefficientRead, 2))
        << "written; write: ok 106 after 1; read back: timeout after 2";
    // Neither the write nor the read-back gave an answer, so the state is unknown.
    QTest::newRow("set, write and read back silent: unknown")
        << set << 1 << LineScript{silence(), silence(), silence(), silence()}
        << (repeated(kCoefficientWrite, 2) + repeated(kCoefficientRead, 2))
        << "unknown; write: timeout after 2; read back: timeout after 2";
    // An exception settles the write as not written, and no read-back is sent.
    QTest::newRow("set, exception: not written, not read back")
        << set << 2 << LineScript{arrive(withCrc("018603"))} << frames({kCoefficientWrite})
        << "not written; write: exception 3 after 1; read back: none";
    // Retries 0 gives a single write. The read-back fails at its send, so only the write frame is
    // recorded, though the read-back counts one attempt.
    QTest::newRow("set, echo lost, device gone at the read-back: unknown")
        << set << 0 << LineScript{silence(), goneAtSend()} << frames({kCoefficientWrite})
        << "unknown; write: timeout after 1; read back: gone after 1";

    // The address read: whichever station answers.
    QTest::newRow("address read, sensor 7 answers")
        << address << 2 << LineScript{arrive(withCrc("07250107"))} << frames({kAddressRead})
        << "ok 7 after 1";
    QTest::newRow("address read, bad CRC then sound")
        << address << 2
        << LineScript{arrive(QByteArray::fromHex("072501070000")), arrive(withCrc("07250107"))}
        << repeated(kAddressRead, 2) << "ok 7 after 2";

    // The address change: sent once, then the sensor looked for at the new address and, when it
    // is silent there, at the old one.
    QTest::newRow("change, confirmed from 5 and found there")
        << change << 2 << LineScript{arrive(withCrc("05060105")), arrive(withCrc("05030202BD"))}
        << frames({kChange, kCheckAt5})
        << "written; change: ok 5 after 1; check: ok 701 after 1; old: none";
    // The change request is sent once, whatever the retries, and a lost reply goes straight to the
    // check at 5.
    QTest::newRow("change, reply lost: not sent again, found at 5")
        << change << 2 << LineScript{silence(), arrive(withCrc("05030202BD"))}
        << frames({kChange, kCheckAt5})
        << "written; change: timeout after 1; check: ok 701 after 1; old: none";
    // One change frame, then retries plus one checks at 5 and as many at 1: seven script steps in
    // all.
    QTest::newRow("change, garbled reply, nobody at 5 nor at 1: unknown")
        << change << 2
        << LineScript{arrive(QByteArray::fromHex("050601050000")), silence(), silence(), silence(),
                      silence(), silence(), silence()}
        << (frames({kChange}) + repeated(kCheckAt5, 3) + repeated(kCheckAt1, 3))
        << "unknown; change: unsound: CRC after 1; check: timeout after 3; old: timeout after 3";
    // The check at 1 answers on its second try, so the address is not changed.
    QTest::newRow("change lost, nobody at 5, still at 1: not changed")
        << change << 2
        << LineScript{silence(), silence(), silence(), silence(), silence(),
                      arrive(withCrc("01030202BD"))}
        << (frames({kChange}) + repeated(kCheckAt5, 3) + repeated(kCheckAt1, 2))
        << "not written; change: timeout after 1; check: timeout after 3; old: ok 701 after 2";
    // An exception settles the change as not made, and no check follows.
    QTest::newRow("change, exception: not changed, no check")
        << change << 2 << LineScript{arrive(withCrc("018603"))} << frames({kChange})
        << "not written; change: exception 3 after 1; check: none; old: none";
    QTest::newRow("change, device gone while waiting: unknown, no check")
        << change << 2 << LineScript{gone()} << frames({kChange})
        << "unknown; change: gone after 1; check: none; old: none";
    QTest::newRow("change, stopped: unknown, no check")
        << change << 2 << LineScript{stop()} << frames({kChange})
        << "unknown; change: stopped after 1; check: none; old: none";
    // A stop during the check ends the whole call before the old address is asked.
    QTest::newRow("change, stopped during the check at 5: unknown, 1 not asked")
        << change << 2 << LineScript{silence(), stop()} << frames({kChange, kCheckAt5})
        << "unknown; change: timeout after 1; check: stopped after 1; old: none";
    QTest::newRow("change, device gone before the check at 5: unknown, 1 not asked")
        << change << 2 << LineScript{silence(), goneAtSend()} << frames({kChange})
        << "unknown; change: timeout after 1; check: gone after 1; old: none";
    // A refused change sends nothing and uses no script, so both lists stay empty.
    QTest::newRow("change to 36 refused: nothing sent")
        << Call{Call::ChangeAddress, 1, 36} << 2 << LineScript{} << QList<QByteArray>{}
        << "not written; change: refused after 0; check: none; old: none";
}

// Runs one row and compares the text, the exact frames, and that every scripted step was consumed.
void TestSensorMaster::calls() {
    QFETCH(Call, call);
    QFETCH(int, retries);
    QFETCH(LineScript, line);
    QFETCH(QList<QByteArray>, sent);
    QFETCH(QString, outcome);

    // A fresh transport and master for each row, so no script or sent frame carries over between
    // rows.
    ScriptedTransport transport;
    transport.script = line;
    // A long timeout: the scripted line answers at once, and a busy machine must not turn a
    // scripted reply into a timeout.
    master::SensorMaster m(transport, {10000, retries});
    // The outcome text alone cannot show a missing or extra request; the comparison that follows
    // checks that.
    QCOMPARE(run(m, call), outcome);
    QCOMPARE(transport.sent, sent);
    // Steps left in the script mean the master stopped waiting earlier than the row expects.
    QVERIFY2(transport.script.isEmpty(), "the call ended before the line's script did");
}

// One master, one line, each call naming its station: requests go one after the other, and a
// reply for one station is never taken for another.
void TestSensorMaster::severalStationsOnOneLine() {
    // Three replies for three requests, one reply per request in order. The middle reply comes
    // from station 3 while station 1 was asked.
    ScriptedTransport transport;
    transport.script = {arrive(withCrc("0203020064")), arrive(withCrc("0303020064")),
                        arrive(withCrc("0303020065"))};
    // No retries, so the stray reply to station 1 is not followed by a second request.
    master::SensorMaster m(transport, {10000, 0});
    const auto at2 = m.readRegister(2, 4);
    const auto at1 = m.readRegister(1, 4); // station 3's reply: refused, no retry
    const auto at3 = m.readRegister(3, 4);
    QCOMPARE(described(at2), QStringLiteral("ok 100 after 1"));
    QCOMPARE(described(at1), QStringLiteral("unsound: station after 1"));
    QCOMPARE(described(at3), QStringLiteral("ok 101 after 1"));
    // The requests go out one after another, and each carries its own station.
    QCOMPARE(transport.sent, frames({"020300040001", "010300040001", "030300040001"}));
}

// The words every front end shows for a failure.
void TestSensorMaster::faultTexts() {
    using master::Failure;
    using master::Flaw;
    // Fault::text() gives the wording; an exception adds its code's name, and a lost device adds
    // its device error.
    QCOMPARE((master::Fault{Failure::Timeout, Flaw::None, 0, {}}).text(),
             QStringLiteral("timeout"));
    QCOMPARE((master::Fault{Failure::Unsound, Flaw::BadCrc, 0, {}}).text(),
             QStringLiteral("bad CRC"));
    QCOMPARE((master::Fault{Failure::Unsound, Flaw::MissingRegisters, 0, {}}).text(),
             QStringLiteral("reply lacks the registers asked for"));
    QCOMPARE((master::Fault{Failure::Exception, Flaw::None, 2, {}}).text(),
             QStringLiteral("exception 2 (illegal data address)"));
    QCOMPARE((master::Fault{Failure::DeviceGone, Flaw::None, 0, QStringLiteral("No such device")})
                 .text(),
             QStringLiteral("port lost: No such device"));
}

// Runs the tests with a core application and no GUI.
QTEST_GUILESS_MAIN(TestSensorMaster)
#include "tst_sensormaster.moc"
