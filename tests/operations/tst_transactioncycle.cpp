// The transaction cycle on its own: a script of requests and line events goes in over a scripted
// line, and what the window would be told comes out (lamps, texts, event count, decodings), with
// the bytes sent and the threshold armed. No window and no pseudo-terminal.
#include "operations/TransactionCycle.h"
#include "tests/support/RecordingView.h"
#include "tests/support/ReferenceCrc.h"
#include "tests/support/ScriptedLine.h"

#include <QTest>

#include <limits>

namespace {

// One scripted action against the cycle: which entry point to call, the request kind for sends,
// and the bytes to send or deliver.
struct Step {
    // SendDirectStoring differs from SendDirect only in passing true as sendDirect's third
    // argument. The address-change row shows this leaves RecLength at the armed length.
    enum Op { SendPortFirst, SendDirect, SendDirectStoring, Arrive, LineFault, ClosePort };
    Op op;
    RequestKind kind = RequestKind::None;
    QByteArray bytes; // the request body, or what the sensor sends
};

// Builders keep scripts short. Hex bodies are the six-byte request without a CRC, and the expected
// sent bytes show the cycle appending one.
Step portFirst(RequestKind kind, const char *bodyHex) {
    return {Step::SendPortFirst, kind, QByteArray::fromHex(bodyHex)};
}
Step direct(RequestKind kind, const char *bodyHex, bool storeRecLength = false) {
    return {storeRecLength ? Step::SendDirectStoring : Step::SendDirect, kind,
            QByteArray::fromHex(bodyHex)};
}
Step arrive(const QByteArray &bytes) {
    return {Step::Arrive, RequestKind::None, bytes};
}
Step lineFault() {
    return {Step::LineFault, RequestKind::None, {}};
}
Step closePort() {
    return {Step::ClosePort, RequestKind::None, {}};
}

using Script = QList<Step>;

// Copies at most six bytes into the fixed RequestFrame; for shorter input the remaining bytes stay
// zero from the value-initialisation.
RequestFrame bodyOf(const QByteArray &bytes) {
    RequestFrame body{};
    for (int i = 0; i < bytes.size() && i < 6; ++i)
        body[i] = std::uint8_t(bytes[i]);
    return body;
}

// Gives the label used in the decoded list for each kind. None breaks out of the switch to "none",
// so every enumerator is handled without a default.
QString kindName(RequestKind kind) {
    switch (kind) {
    case RequestKind::Query:
        return QStringLiteral("query");
    case RequestKind::ParameterRead:
        return QStringLiteral("parameter read");
    case RequestKind::ParameterWrite:
        return QStringLiteral("parameter write");
    case RequestKind::Address:
        return QStringLiteral("address");
    case RequestKind::None:
        break;
    }
    return QStringLiteral("none");
}

// The cycle with its line and view, as the window wires it.
struct Rig {
    ScriptedLine line;
    TransactionState state;
    RecordingView view;
    // cycle is declared last because members initialise in declaration order, so line, state and
    // view exist before it is built from them.
    TransactionCycle cycle{line, state, view};

    void run(const Step &step) {
        switch (step.op) {
        case Step::SendPortFirst:
            cycle.sendPortFirst(bodyOf(step.bytes), step.kind);
            break;
        case Step::SendDirect:
        case Step::SendDirectStoring:
            cycle.sendDirect(bodyOf(step.bytes), step.kind, step.op == Step::SendDirectStoring);
            break;
        case Step::Arrive:
            // onComm runs only when receive returns true, so bytes below the armed threshold wait
            // in the line until a later arrival; the split-reply row relies on this.
            if (line.receive(step.bytes))
                cycle.onComm();
            break;
        case Step::LineFault:
            // A fault sets the line's event to kEvLineError before onComm runs, so the cycle sees
            // an error rather than received data.
            line.event = SerialLine::kEvLineError;
            cycle.onComm();
            break;
        case Step::ClosePort:
            // Closing only clears open; any later sends see a closed line.
            line.open = false;
            break;
        }
    }

    // Every lamp brought to the front, in order: R red, Y yellow, G green.
    QString lamps() const {
        QString text;
        for (const Lamp lamp : view.heard.lamps)
            text += lamp == Lamp::NotConnected ? 'R' : lamp == Lamp::Yellow ? 'Y' : 'G';
        return text;
    }
    QStringList decoded() const {
        QStringList list;
        // Each decoded reply is rendered as its kind, a colon, then the hex of the reply bytes,
        // the same form decodedAs builds for the expected list.
        for (const auto &[kind, reply] : view.heard.decoded)
            list << kindName(kind) + ": " +
                        QString::fromLatin1(
                            hexOf(QByteArray(reinterpret_cast<const char *>(reply.data()),
                                             qsizetype(reply.size()))));
        return list;
    }
    QByteArray sent() const {
        QByteArray all;
        // Every write is concatenated in order, so a row's sent column holds every request the
        // cycle put on the line.
        for (const QByteArray &bytes : line.sent)
            all += bytes;
        return all;
    }
    QString lastReplyText() const {
        // "(none)" stands for no reply text at all, distinct from the empty string that one row
        // expects as its last reply text.
        return view.heard.replyTexts.empty() ? QStringLiteral("(none)")
                                             : view.heard.replyTexts.back();
    }
    QString lastCommandText() const {
        return view.heard.commandTexts.empty() ? QStringLiteral("(none)")
                                               : view.heard.commandTexts.back();
    }
};

// What txtState shows for received bytes, from Qt's hex rather than the program's.
QString shown(const QByteArray &bytes) {
    return QStringLiteral(" ") + QString::fromLatin1(hexOf(bytes));
}
QString decodedAs(const QString &kind, const QByteArray &bytes) {
    // Builds an expected entry for the decoded list in the same format as Rig::decoded.
    return kind + ": " + QString::fromLatin1(hexOf(bytes));
}

// Requests and replies get their CRC from withCrc in the test support, so the cycle's own CRC
// bytes are checked against an independent computation.
const QByteArray kQuery = withCrc("010300000002");
const QByteArray kQueryReply = withCrc("01030402BC0000");
const QByteArray kCoefficientRead = withCrc("010300040001");
const QByteArray kCoefficientReply = withCrc("0103020064");
// The command text is each byte in hex followed by a space, including the two CRC bytes.
const QString kQueryText = QStringLiteral("01 03 00 00 00 02 C4 0B ");

} // namespace

// Registers Script as a meta-type so a whole list of steps can be one QTest data column.
Q_DECLARE_METATYPE(Script)

class TestTransactionCycle : public QObject {
    Q_OBJECT
private slots:
    void script_data();
    void script();
    void eventCountStopsAtItsTop();
};

void TestTransactionCycle::script_data() {
    QTest::addColumn<Script>("steps");
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<int>("threshold");
    QTest::addColumn<QString>("lamps");
    QTest::addColumn<QString>("commandText");
    QTest::addColumn<QString>("replyText");
    QTest::addColumn<QStringList>("decoded");
    QTest::addColumn<int>("events");
    QTest::addColumn<int>("portClosedMessages");
    QTest::addColumn<int>("cmdType");
    QTest::addColumn<int>("recLength");

    const auto Query = RequestKind::Query;
    const auto Read = RequestKind::ParameterRead;
    const auto Write = RequestKind::ParameterWrite;
    const auto Address = RequestKind::Address;

    // Columns after the script: bytes sent, final threshold, lamps, last command text, last reply
    // text, decodings, event count, port-closed messages, CmdType and RecLength. In this row the
    // query arms 9 bytes, the lamps go Y then G, one event is counted, and CmdType is 1 with
    // RecLength 9.
    QTest::newRow("query, sound reply")
        << Script{portFirst(Query, "010300000002"), arrive(kQueryReply)} << kQuery << 9 << "YG"
        << kQueryText << shown(kQueryReply) << QStringList{decodedAs("query", kQueryReply)} << 1
        << 0 << 1 << 9;
    // The first 4 bytes stay below the 9 armed, so only the second arrival triggers onComm and one
    // event is counted.
    QTest::newRow("query, reply split below the armed length")
        << Script{portFirst(Query, "010300000002"), arrive(kQueryReply.left(4)),
                  arrive(kQueryReply.mid(4))}
        << kQuery << 9 << "YG" << kQueryText << shown(kQueryReply)
        << QStringList{decodedAs("query", kQueryReply)} << 1 << 0 << 1 << 9;
    // Extra bytes after a complete reply stay in both the shown text and the decoding, and the
    // reply is still decoded.
    QTest::newRow("query, noise after a sound reply")
        << Script{portFirst(Query, "010300000002"), arrive(kQueryReply + "\xAA\xBB")} << kQuery << 9
        << "YG" << kQueryText << shown(kQueryReply + "\xAA\xBB")
        << QStringList{decodedAs("query", kQueryReply + "\xAA\xBB")} << 1 << 0 << 1 << 9;
    // A reply whose CRC does not match is shown but never decoded, and the lamp stays yellow.
    QTest::newRow("query, bad CRC")
        << Script{portFirst(Query, "010300000002"),
                  arrive(QByteArray::fromHex("01030402BC00003A6E"))}
        << kQuery << 9 << "Y" << kQueryText << " 01 03 04 02 BC 00 00 3A 6E" << QStringList{} << 1
        << 0 << 1 << 9;
    // A set exception bit in the function code refuses the reply even when its CRC is right.
    QTest::newRow("query, exception bit with a good CRC")
        << Script{portFirst(Query, "010300000002"), arrive(withCrc("01830402BC0000"))} << kQuery
        << 9 << "Y" << kQueryText << shown(withCrc("01830402BC0000")) << QStringList{} << 1 << 0
        << 1 << 9;
    // A query of no registers arms 5 bytes, the length of an exception reply.
    QTest::newRow("query of 0 registers, exception reply")
        << Script{portFirst(Query, "010300000000"), arrive(withCrc("018302"))}
        << withCrc("010300000000") << 5 << "Y"
        << "01 03 00 00 00 00 45 CA " << shown(withCrc("018302")) << QStringList{} << 1 << 0 << 1
        << 5;
    // Five bytes never reach the 9 armed, so onComm is not called: no event is counted and there
    // is no reply text.
    QTest::newRow("query, exception reply shorter than armed")
        << Script{portFirst(Query, "010300000002"), arrive(withCrc("018302"))} << kQuery << 9 << "Y"
        << kQueryText << "(none)" << QStringList{} << 0 << 0 << 1 << 9;
    // A second port-first request replaces the pending read. Both requests are sent and the lamp
    // goes yellow twice, but only the query's reply is decoded.
    QTest::newRow("query takes over a pending parameter read")
        << Script{portFirst(Read, "010300040001"), portFirst(Query, "010300000002"),
                  arrive(kQueryReply)}
        << kCoefficientRead + kQuery << 9 << "YYG" << kQueryText << shown(kQueryReply)
        << QStringList{decodedAs("query", kQueryReply)} << 1 << 0 << 1 << 9;
    // The query's reply comes after the read took over: armed at 7, its first 7 bytes do not end
    // in their CRC, so it is shown and refused; the read's own reply then decodes.
    QTest::newRow("late reply to a request taken over")
        << Script{portFirst(Query, "010300000002"), portFirst(Read, "010300040001"),
                  arrive(kQueryReply), arrive(kCoefficientReply)}
        << kQuery + kCoefficientRead << 7 << "YYG"
        << "01 03 00 04 00 01 C5 CB " << shown(kCoefficientReply)
        << QStringList{decodedAs("parameter read", kCoefficientReply)} << 2 << 0 << 2 << 7;
    // The second query discards the five stale bytes, so the full reply that follows decodes
    // cleanly instead of landing after them.
    QTest::newRow("next request discards stale bytes")
        << Script{portFirst(Query, "010300000002"), arrive(kQueryReply.left(5)),
                  portFirst(Query, "010300000002"), arrive(kQueryReply)}
        << kQuery + kQuery << 9 << "YYG" << kQueryText << shown(kQueryReply)
        << QStringList{decodedAs("query", kQueryReply)} << 1 << 0 << 1 << 9;
    // A write is sent directly and lights green both at once and again on the echo. Its CmdType is
    // 3, RecLength stays 0 and nothing is decoded.
    QTest::newRow("parameter write, echoed")
        << Script{direct(Write, "01060A040064"), arrive(withCrc("01060A040064"))}
        << withCrc("01060A040064") << 6 << "GG"
        << "01 06 0A 04 00 64 CA 38 " << shown(withCrc("01060A040064")) << QStringList{} << 1 << 0
        << 3 << 0;
    // Here the storing flag sets RecLength to 6, the armed threshold, and the address reply is
    // decoded under CmdType 5.
    QTest::newRow("address change records its armed length")
        << Script{direct(Address, "01060B000005", true), arrive(withCrc("05060105"))}
        << withCrc("01060B000005") << 6 << "GG"
        << "01 06 0B 00 00 05 4B ED " << shown(withCrc("05060105"))
        << QStringList{decodedAs("address", withCrc("05060105"))} << 1 << 0 << 5 << 6;
    // The sensor lays out its address replies in its own way: taken as they come.
    QTest::newRow("address read, reply with a bad CRC")
        << Script{direct(Address, "FA2502000001"), arrive(QByteArray::fromHex("07250107FFFF"))}
        << withCrc("FA2502000001") << 6 << "GG"
        << "FA 25 02 00 00 01 99 FE "
        << " 07 25 01 07 FF FF" << QStringList{"address: 07 25 01 07 FF FF"} << 1 << 0 << 5 << 0;
    // A port-first send on a closed port writes nothing and shows red. It adds one port-closed
    // message and leaves the threshold at 1 and CmdType at 0.
    QTest::newRow("closed port, query")
        << Script{closePort(), portFirst(Query, "010300000002")} << QByteArray() << 1 << "R"
        << "(none)"
        << "(none)" << QStringList{} << 0 << 1 << 0 << 0;
    // A direct send on a closed port still builds the command text and sets CmdType and the
    // threshold. It sends nothing, posts no port-closed message and leaves an empty reply text.
    QTest::newRow("closed port, parameter write is built and shown")
        << Script{closePort(), direct(Write, "01060A040064")} << QByteArray() << 6 << "R"
        << "01 06 0A 04 00 64 CA 38 "
        << "" << QStringList{} << 0 << 0 << 3 << 0;
    // The fault after the reply adds a second event without changing the lamps, texts or
    // decodings.
    QTest::newRow("line fault after a reply is only counted")
        << Script{portFirst(Query, "010300000002"), arrive(kQueryReply), lineFault()} << kQuery << 9
        << "YG" << kQueryText << shown(kQueryReply) << QStringList{decodedAs("query", kQueryReply)}
        << 2 << 0 << 1 << 9;
    // Opened, the line is armed at one byte: unasked bytes are an event, shown and not decoded.
    QTest::newRow("bytes with no request")
        << Script{arrive(kQueryReply)} << QByteArray() << 1 << "G"
        << "(none)" << shown(kQueryReply) << QStringList{} << 1 << 0 << 0 << 0;
}

void TestTransactionCycle::script() {
    QFETCH(Script, steps);
    QFETCH(QByteArray, sent);
    QFETCH(int, threshold);
    QFETCH(QString, lamps);
    QFETCH(QString, commandText);
    QFETCH(QString, replyText);
    QFETCH(QStringList, decoded);
    QFETCH(int, events);
    QFETCH(int, portClosedMessages);
    QFETCH(int, cmdType);
    QFETCH(int, recLength);

    Rig rig;
    // Steps run in order on a fresh Rig, so each row starts from the line's opened state, armed at
    // one byte.
    for (const Step &step : steps)
        rig.run(step);

    // Comparing hex text rather than raw bytes makes a mismatch readable in the failure output.
    QCOMPARE(hexOf(rig.sent()), hexOf(sent));
    QCOMPARE(int(rig.line.threshold), threshold);
    QCOMPARE(rig.lamps(), lamps);
    QCOMPARE(rig.lastCommandText(), commandText);
    // CmdText in the state mirrors the last command text shown, and is empty when no request was
    // built.
    QCOMPARE(rig.state.CmdText, commandText == "(none)" ? QString() : commandText);
    QCOMPARE(rig.lastReplyText(), replyText);
    QCOMPARE(rig.decoded(), decoded);
    QCOMPARE(rig.state.EventCount, events);
    // The last event-count text the view heard must parse to the same count; if the view heard
    // none, the count must be 0.
    QCOMPARE(rig.view.heard.eventCountTexts.empty() ? 0
                                                    : rig.view.heard.eventCountTexts.back().toInt(),
             events);
    QCOMPARE(rig.view.heard.portClosedMessages, portClosedMessages);
    QCOMPARE(int(rig.state.CmdType), cmdType);
    QCOMPARE(int(rig.state.RecLength), recLength);
    // The CRC bytes kept are those of the request last built.
    if (!sent.isEmpty() && commandText != "(none)") {
        // Only rows that both sent and built a request are checked. HiByte must equal the
        // second-last byte sent and LoByte the last.
        QCOMPARE(int(rig.state.HiByte), int(std::uint8_t(sent[sent.size() - 2])));
        QCOMPARE(int(rig.state.LoByte), int(std::uint8_t(sent[sent.size() - 1])));
    }
}

void TestTransactionCycle::eventCountStopsAtItsTop() {
    // Starting one below the int32 maximum makes the first event reach the top, so the next two
    // must not overflow past it.
    constexpr std::int32_t kTop = std::numeric_limits<std::int32_t>::max();
    Rig rig;
    rig.state.EventCount = kTop - 1;
    // With no request pending, the line is armed at one byte, so each single-byte arrival triggers
    // onComm and counts as an event.
    rig.run(arrive(QByteArray::fromHex("01")));
    rig.run(arrive(QByteArray::fromHex("02")));
    rig.run(lineFault());
    QCOMPARE(rig.state.EventCount, kTop);
    QCOMPARE(rig.view.heard.eventCountTexts,
             (std::vector<QString>{"2147483647", "2147483647", "2147483647"}));
    // Even at the top, the second arrival's bytes are still shown; only the count stops rising.
    QCOMPARE(rig.lastReplyText(), QStringLiteral(" 02"));
}

QTEST_APPLESS_MAIN(TestTransactionCycle)
#include "tst_transactioncycle.moc"
