#pragma once
// How a request goes on the line and a reply is read from it, for each framing a line speaks
// (line::Framing): the one receive loop (master/ReplyExchange.h) asks these and nothing else.
// - RTU (a serial port, or a transparent gateway's TCP stream): the request's CRC completed; the
//   bytes judged by modbus::judgeReply until the expected length or a well-formed exception
//   reply; bytes past it are noise. RTU carries no transaction id, so after a timeout the rest of
//   a reply may still come.
// - MBAP (Modbus TCP): the request's PDU under the next transaction id and the station as unit
//   id; the bytes judged by modbus::judgeMbapReply, late replies to earlier requests dropped; the
//   reply handed on as the RTU frame it stands for (unit id as station, PDU, a CRC), so decoding
//   does not depend on the line.
#include "line/Line.h"
#include "modbus/ReplyAcceptance.h"
#include "modbus/RequestFrame.h"
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace master {

// What a framing makes of the bytes gathered so far.
struct ReplyReading {
    enum class State { Incomplete, Judged, Malformed };
    State state = State::Incomplete;
    modbus::ReplyJudgement judgement; // with Judged
    std::vector<std::uint8_t> reply;  // with Judged: the RTU frame, cut at the reply's end
    std::string malformed;            // with Malformed: why the stream holds no reply
    // Bytes of a frame were left unread (past the reply, or a stream that cannot be read): what
    // follows must not be taken for the next reply.
    bool leftover = false;
};

class ReplyFraming {
public:
    virtual ~ReplyFraming() = default;
    // The request (its body; bytes 6-7 free for the CRC) as the line carries it.
    virtual line::Frame encode(RequestFrame request) = 0;
    // Judges the bytes gathered, and drops from their front what belongs to no request of ours.
    virtual ReplyReading read(std::vector<std::uint8_t> &pending,
                              const modbus::ReplyExpectation &expected) = 0;
    // How many bytes the reply still lacks at most, for the line to wait their line time at once;
    // 0 when the framing cannot tell.
    virtual std::size_t missing(std::size_t have,
                                const modbus::ReplyExpectation &expected) const = 0;
    // Whether, the wait having run out with `pending` gathered, the rest of a reply may still
    // come and be taken for the next one.
    virtual bool restMayCome(const std::vector<std::uint8_t> &pending) const = 0;
};

class RtuFraming : public ReplyFraming {
public:
    line::Frame encode(RequestFrame request) override;
    ReplyReading read(std::vector<std::uint8_t> &pending,
                      const modbus::ReplyExpectation &expected) override;
    std::size_t missing(std::size_t have, const modbus::ReplyExpectation &expected) const override;
    bool restMayCome(const std::vector<std::uint8_t> &) const override { return true; }
};

class MbapFraming : public ReplyFraming {
public:
    // `transaction` is the last transaction id used on the line; encode() takes the next one.
    explicit MbapFraming(std::uint16_t &transaction) : m_transaction(transaction) {}
    line::Frame encode(RequestFrame request) override;
    ReplyReading read(std::vector<std::uint8_t> &pending,
                      const modbus::ReplyExpectation &expected) override;
    // No line time to wait out on TCP: whatever has come is taken as it comes.
    std::size_t missing(std::size_t, const modbus::ReplyExpectation &) const override { return 0; }
    // A late reply that comes whole is dropped by its transaction id; one cut by the timeout
    // would leave its tail to be read as the next frame's header.
    bool restMayCome(const std::vector<std::uint8_t> &pending) const override {
        return !pending.empty();
    }

private:
    std::uint16_t &m_transaction;
    std::uint16_t m_id = 0; // this exchange's
};

} // namespace master
