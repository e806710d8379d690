// A gateway's replies as the master reads them on a Modbus TCP line: any bytes, in any pieces,
// after a request the input picks. The input:
//   byte 0      the request: 0 registers 0-4, 1 the coefficient write, 2 the address read
//   byte 1      the station asked
//   bytes 2-3   a transaction id for the judging alone, run on the whole input (the master's
//               first request on a line is transaction 1)
//   then pieces: a length byte n, then n bytes that arrive at one wait; a length of 0 is a wait
//   that times out. Past the pieces the line stays silent.
// What the master takes must be a whole frame of the input with the request's transaction id,
// unit id and a PDU of exactly the reply's length; nothing else ever counts.
#include "tests/fuzz/FuzzCheck.h"
#include "tests/fuzz/FuzzInput.h"

#include "master/SensorMaster.h"
#include "modbus/Mbap.h"

#include <algorithm>
#include <cstring>

namespace {

class PiecesLine : public line::Line {
public:
    std::vector<std::vector<std::uint8_t>> pieces;
    std::vector<std::uint8_t> everything; // all that arrived, in order
    std::vector<std::uint8_t> sent;

    line::OpenResult open(const QString &, int) override { return {}; }
    bool setBaudRate(int) override { return true; }
    void close() override {}
    bool isOpen() const override { return true; }
    QString device() const override { return QStringLiteral("pieces"); }
    void setStopCheck(std::function<bool()>) override {}

    line::Framing framing() const override { return line::Framing::Mbap; }
    line::LineStatus send(const line::Frame &frame) override {
        sent = frame;
        return line::LineStatus::Ok;
    }
    line::Received receive(int, std::size_t) override {
        if (m_next >= pieces.size())
            return {line::LineStatus::Timeout, {}};
        const std::vector<std::uint8_t> &piece = pieces[m_next++];
        if (piece.empty())
            return {line::LineStatus::Timeout, {}};
        everything.insert(everything.end(), piece.begin(), piece.end());
        return {line::LineStatus::Ok, piece};
    }
    QString deviceError() const override { return QStringLiteral("none"); }

private:
    std::size_t m_next = 0;
};

// Whether `frame` stands anywhere in `stream` as one piece.
bool contains(const std::vector<std::uint8_t> &stream, const std::vector<std::uint8_t> &frame) {
    return std::search(stream.begin(), stream.end(), frame.begin(), frame.end()) != stream.end();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    FuzzInput in(data, size);
    const std::uint8_t kind = in.takeByte() % 3;
    const std::uint8_t station = in.takeByte();
    const std::uint16_t last = in.takeUint16();
    PiecesLine line;
    while (!in.atEnd() && line.pieces.size() < 64)
        line.pieces.push_back(in.takeBytes(in.takeByte()));

    // The judging alone keeps within what it was given.
    const modbus::ReplyExpectation record{station, 0x03, 15};
    const modbus::MbapJudgement j = modbus::judgeMbapReply(data, size, last, record);
    FUZZ_CHECK(j.dropped <= size);
    if (j.verdict == modbus::MbapVerdict::Judged) {
        FUZZ_CHECK(j.replyStart == j.dropped);
        FUZZ_CHECK(j.replyEnd <= size && j.replyEnd - j.replyStart <= 6 + modbus::kMaxMbapLength);
    } else {
        FUZZ_CHECK(j.verdict == modbus::MbapVerdict::Malformed || j.reason.empty());
    }

    master::SensorMaster master(line, {1000, 0});
    bool accepted = false;
    switch (kind) {
    case 0: {
        const auto r = master.readRegisters(station, 0, 5);
        accepted = r.ok();
        if (r.ok())
            FUZZ_CHECK(r.value->size() == 5);
        break;
    }
    case 1:
        accepted = master.writeCoefficient(station, 106).ok();
        break;
    default:
        accepted = master.readAddress().ok();
        break;
    }
    // One request went, under the next transaction id and the station as unit id.
    FUZZ_CHECK(line.sent.size() == 12);
    FUZZ_CHECK(line.sent[0] == 0 && line.sent[1] == 1);
    FUZZ_CHECK(line.sent[6] == (kind == 2 ? 0xFA : station));
    if (accepted) {
        // A frame of this transaction, this unit, with a reply of the length asked for, arrived.
        const std::size_t pduLength = kind == 0 ? 12 : (kind == 1 ? 5 : 3);
        std::vector<std::uint8_t> head{
            line.sent[0], line.sent[1], 0, 0, 0, std::uint8_t(pduLength + 1)};
        if (kind != 2)
            head.push_back(station);
        FUZZ_CHECK(contains(line.everything, head));
    }
    return 0;
}
