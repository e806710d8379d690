// The reply path of the transaction cycle, driven by a script of requests and serial events with
// any request kind, armed length and bytes, over a port that is never opened. A view standing in for
// the window checks every call against what the cycle promises. Each input is a sequence of
// steps; a step is one byte (its kind, taken modulo 7) and its arguments:
//   0 CmdType (int16)          1 RecLength (int16)        2 receive: n, then n reply bytes
//   3 other event (int16 kind) 4 sendDirect: 6 body bytes, CmdType (int16), store flag
//   5 sendPortFirst: 6 body bytes, CmdType (int16)       6 EventCount near its top (uint16 below)
// Integers are big-endian.
#include "tests/fuzz/FuzzCheck.h"
#include "tests/fuzz/FuzzInput.h"
#include "tests/fuzz/ReferenceModbus.h"

#include "operations/DeviceAddress.h"
#include "operations/MeasurementQuery.h"
#include "operations/Parameters.h"
#include "operations/TransactionCycle.h"
#include "serial/CommControl.h"
#include "tests/support/RecordingView.h"

#include <QCoreApplication>
#include <QDir>
#include <limits>
#include <optional>

namespace {

using Reply = std::vector<std::uint8_t>;

using Heard = RecordingView::Heard;

// The recording view that also runs the window's own decodings on whatever the cycle lets through.
class CheckingView : public RecordingView {
public:
    void decodeReply(RequestKind kind, const Reply &reply) override {
        RecordingView::decodeReply(kind, reply);
        switch (kind) {
        case RequestKind::Query:
            decodeQuery(reply, QStringLiteral("1"));
            break;
        case RequestKind::ParameterRead:
            decodeParameter(reply, 0);
            break;
        case RequestKind::Address:
            decodeAddress(reply);
            break;
        default:
            FUZZ_CHECK(!"decodeReply called for a request kind that has no decoding");
        }
    }
};

CommControl *g_comm = nullptr;

bool isRead(RequestKind kind) {
    return kind == RequestKind::Query || kind == RequestKind::ParameterRead;
}

void checkEvent(const TransactionState &before, const TransactionState &after, const Heard &heard, int commEvent,
                const QByteArray &input) {
    // Counted once and shown; the counter never goes back, and stops at its top.
    const std::int32_t top = std::numeric_limits<std::int32_t>::max();
    FUZZ_CHECK(after.EventCount == (before.EventCount == top ? top : before.EventCount + 1));
    FUZZ_CHECK(heard.eventCountTexts.size() == 1 &&
               heard.eventCountTexts[0] == QString::number(after.EventCount));
    // A reply never changes what is pending.
    FUZZ_CHECK(after.CmdType == before.CmdType && after.RecLength == before.RecLength);
    FUZZ_CHECK(heard.commandTexts.empty() && heard.portClosedMessages == 0);

    if (commEvent != CommControl::kEvReceive) {
        FUZZ_CHECK(heard.replyTexts.empty() && heard.decoded.empty() && heard.lamps.empty());
        return;
    }
    const Reply reply(input.begin(), input.end());
    FUZZ_CHECK(heard.replyTexts.size() == 1);
    FUZZ_CHECK(reference::bytesOfHex(heard.replyTexts[0].toStdString(), " ", "") == reply);

    const RequestKind cmdType = before.CmdType;
    const bool sound = reference::replySound(reply, before.RecLength);
    const bool decodable = (isRead(cmdType) && sound) || cmdType == RequestKind::Address;
    FUZZ_CHECK(heard.decoded.size() == (decodable ? 1u : 0u));
    if (decodable)
        FUZZ_CHECK(heard.decoded[0].first == cmdType && heard.decoded[0].second == reply);
    // Green only for a trusted read reply or a reply to anything else; never any other lamp.
    const bool green = decodable || !isRead(cmdType);
    FUZZ_CHECK(heard.lamps.size() == (green ? 1u : 0u));
    if (green)
        FUZZ_CHECK(heard.lamps[0] == Lamp::Connected);
}

// The frame shown for a request: the body as given, its CRC after it, and the CRC kept in the
// form's two bytes.
void checkShownFrame(const QString &text, const Reply &body, const TransactionState &state) {
    const std::optional<Reply> frame = reference::bytesOfHex(text.toStdString(), "", " ");
    FUZZ_CHECK(frame && frame->size() == 8);
    FUZZ_CHECK(std::equal(body.begin(), body.end(), frame->begin()));
    const std::uint16_t crc = reference::crc16(frame->data(), 6);
    FUZZ_CHECK((*frame)[6] == (crc & 0xFF) && (*frame)[7] == (crc >> 8));
    FUZZ_CHECK(state.HiByte == (*frame)[6] && state.LoByte == (*frame)[7]);
}

RequestFrame bodyOf(const Reply &bytes) {
    RequestFrame body{};
    std::copy(bytes.begin(), bytes.end(), body.begin());
    return body;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
    static QCoreApplication app(*argc, *argv);
    // Never opened: every request meets a closed port, as with no sensor attached.
    static CommControl comm(QDir::tempPath());
    g_comm = &comm;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    TransactionState state;
    CheckingView view;
    TransactionCycle cycle(*g_comm, state, view);
    FuzzInput in(data, size);

    while (!in.atEnd()) {
        view.heard = Heard{};
        const TransactionState before = state;
        switch (in.takeByte() % 7) {
        case 0:
            state.CmdType = RequestKind(in.takeInt16());
            break;
        case 1:
            state.RecLength = in.takeInt16();
            break;
        case 2: {
            const Reply bytes = in.takeBytes(in.takeByte());
            const QByteArray input(reinterpret_cast<const char *>(bytes.data()),
                                   static_cast<qsizetype>(bytes.size()));
            cycle.handleEvent(CommControl::kEvReceive, input);
            checkEvent(before, state, view.heard, CommControl::kEvReceive, input);
            break;
        }
        case 3: {
            const int commEvent = in.takeInt16();
            // Bytes handed along with a non-data event must be ignored.
            const QByteArray junk("\x01\x03\x02\x00\x00\xB8\x44", 7);
            cycle.handleEvent(commEvent, junk);
            checkEvent(before, state, view.heard, commEvent, junk);
            break;
        }
        case 4: {
            const Reply body = in.takeBytes(6);
            const RequestKind cmdType = RequestKind(in.takeInt16());
            const bool store = in.takeByte() & 1;
            cycle.sendDirect(bodyOf(body), cmdType, store);
            FUZZ_CHECK(state.CmdType == cmdType);
            FUZZ_CHECK(state.RecLength == (store ? 6 : before.RecLength));
            FUZZ_CHECK(view.heard.commandTexts.size() == 1 &&
                       state.CmdText == view.heard.commandTexts[0]);
            checkShownFrame(state.CmdText, body, state);
            FUZZ_CHECK(view.heard.replyTexts.size() == 1 && view.heard.replyTexts[0].isEmpty());
            FUZZ_CHECK(view.heard.lamps == std::vector<Lamp>{Lamp::NotConnected});
            FUZZ_CHECK(view.heard.portClosedMessages == 0 && view.heard.decoded.empty());
            break;
        }
        case 5: {
            const Reply body = in.takeBytes(6);
            const RequestKind cmdType = RequestKind(in.takeInt16());
            FUZZ_CHECK(!cycle.sendPortFirst(bodyOf(body), cmdType));
            FUZZ_CHECK(view.heard.portClosedMessages == 1);
            FUZZ_CHECK(view.heard.lamps == std::vector<Lamp>{Lamp::NotConnected});
            FUZZ_CHECK(state.CmdType == before.CmdType &&
                       state.RecLength == before.RecLength && state.CmdText == before.CmdText);
            FUZZ_CHECK(view.heard.commandTexts.empty() && view.heard.decoded.empty());
            break;
        }
        case 6:
            state.EventCount = std::numeric_limits<std::int32_t>::max() - in.takeUint16();
            break;
        }
        // The control arms its threshold through queued calls; run them as the window's event
        // loop would, or they pile up from one input to the next.
        QCoreApplication::sendPostedEvents();
    }
    return 0;
}
