#include "operations/TransactionCycle.h"

#include "modbus/Crc16.h"
#include "modbus/HexText.h"
#include "modbus/ReplyCheck.h"
#include "serial/SerialLine.h"

#include <QByteArray>
#include <limits>

namespace {

QByteArray toBytes(const RequestFrame &frame) {
    return QByteArray(reinterpret_cast<const char *>(frame.data()), int(frame.size()));
}

} // namespace

TransactionCycle::TransactionCycle(SerialLine &line, TransactionState &state,
                                   TransactionView &view)
    : m_comm(line), m_state(state), m_view(view) {}

// Discards what an earlier reply left and disarms the threshold, so no reply event can fire
// while the new request is being built. Each step may fail on a closed port; none ends the request.
void TransactionCycle::preparePort() {
    m_comm.setInBufferCount(0);
    m_comm.setInputLen(0);
    m_comm.setInputMode(1);
    m_comm.setRThreshold(0);
}

RequestFrame TransactionCycle::completed(const RequestFrame &body) {
    RequestFrame frame = body;
    frame[6] = 0;
    frame[7] = 0;
    modbus::completeFrame(frame, m_state.HiByte, m_state.LoByte);
    return frame;
}

bool TransactionCycle::sendPortFirst(const RequestFrame &body, RequestKind kind) {
    if (!m_comm.PortOpen()) {
        m_view.showPortClosedMessage();
        m_view.bringLampToFront(Lamp::NotConnected);
        return false;
    }
    m_view.bringLampToFront(Lamp::Yellow);
    preparePort();
    const RequestFrame frame = completed(body);
    m_state.RecLength = std::int16_t(modbus::readReplyLength(frame[5]));
    m_comm.setRThreshold(m_state.RecLength);
    m_state.CmdType = kind;
    m_comm.Output(toBytes(frame));
    m_state.CmdText = QString::fromStdString(modbus::requestText(frame));
    m_view.setCommandText(m_state.CmdText);
    return true;
}

void TransactionCycle::sendDirect(const RequestFrame &body, RequestKind kind,
                                  bool storeRecLength) {
    m_state.CmdType = kind;
    m_state.CmdText.clear();
    m_view.setReplyText(QString());
    preparePort();
    const RequestFrame frame = completed(body);
    if (storeRecLength)
        m_state.RecLength = modbus::kWriteReplyLength;
    m_state.CmdText = QString::fromStdString(modbus::requestText(frame));
    m_comm.setRThreshold(modbus::kWriteReplyLength);
    m_view.setCommandText(m_state.CmdText);
    if (m_comm.PortOpen()) {
        m_view.bringLampToFront(Lamp::Connected);
        m_comm.Output(toBytes(frame));
    } else {
        m_view.bringLampToFront(Lamp::NotConnected);
    }
}

// Replies to reads carry readings: they are decoded only when their armed length ends in a good
// CRC and they are not exception replies, so line noise never shows up as a value. The sensor
// lays out its address replies in its own way, so those are taken as they come.
bool TransactionCycle::mayDecode(RequestKind kind, const std::vector<std::uint8_t> &reply) const {
    switch (kind) {
    case RequestKind::Query:
    case RequestKind::ParameterRead:
        return modbus::replyIsSound(reply, m_state.RecLength);
    case RequestKind::Address:
        return true;
    default:
        return false;
    }
}

void TransactionCycle::onComm() {
    const int commEvent = m_comm.CommEvent();
    QByteArray input;
    // Only a receive event takes the bytes; they are taken before the buffer is cleared. Neither
    // step reaches the view, so the event is counted after them with the same effect.
    if (commEvent == SerialLine::kEvReceive) {
        input = m_comm.Input();
        m_comm.setInBufferCount(0);
    }
    handleEvent(commEvent, input);
}

void TransactionCycle::handleEvent(int commEvent, const QByteArray &input) {
    if (m_state.EventCount < std::numeric_limits<std::int32_t>::max())
        ++m_state.EventCount;
    m_view.setEventCountText(QString::number(m_state.EventCount));
    if (commEvent != SerialLine::kEvReceive)
        return;

    const std::vector<std::uint8_t> reply(input.begin(), input.end());
    m_view.setReplyText(QString::fromStdString(modbus::replyText(reply)));

    const RequestKind kind = m_state.CmdType;
    const bool decodable = mayDecode(kind, reply);
    if (decodable)
        m_view.decodeReply(kind, reply);
    // A read reply that could not be trusted leaves the query in flight: the yellow lamp stays.
    const bool isRead = kind == RequestKind::Query || kind == RequestKind::ParameterRead;
    if (decodable || !isRead)
        m_view.bringLampToFront(Lamp::Connected);
}
