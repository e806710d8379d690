#pragma once
// One exchange with the sensor: a request built and sent, and the reply event that follows.
// Nothing ties a reply to its request but CmdType and the armed length; a new request takes
// over the receive buffer, the threshold and CmdType.
#include "modbus/RequestFrame.h"
#include "operations/TransactionState.h"
#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

class SerialLine;

enum class Lamp { NotConnected, Yellow, Connected };

// What the cycle needs from the window.
class TransactionView {
public:
    virtual ~TransactionView() = default;
    virtual void showPortClosedMessage() = 0; // modal, with the application's title
    virtual void bringLampToFront(Lamp lamp) = 0;
    virtual void setCommandText(const QString &text) = 0;    // txtCommand
    virtual void setReplyText(const QString &text) = 0;      // txtState
    virtual void setEventCountText(const QString &text) = 0; // lblErrCounter
    // Called for queries, parameter reads and address requests only; replies to the reads only
    // when they are sound.
    virtual void decodeReply(RequestKind kind, const std::vector<std::uint8_t> &reply) = 0;
};

class TransactionCycle {
public:
    TransactionCycle(SerialLine &line, TransactionState &state, TransactionView &view);

    // The query and the parameter reads: the port is tested before anything is built, and a
    // closed port is reported with a message. Returns false when the port was closed and nothing
    // was sent; the caller then marks the port as not ready. The caller has already cleared
    // CmdText and txtState.
    bool sendPortFirst(const RequestFrame &body, RequestKind kind);

    // The parameter write and the address requests: validated by the caller first; the frame is
    // built and shown even when the port is closed, and then only the red lamp says so.
    // The reply is armed at 6 bytes; the address change also records it in RecLength.
    void sendDirect(const RequestFrame &body, RequestKind kind, bool storeRecLength);

    // The serial event: reads its kind and, for a receive event, takes the buffered bytes.
    void onComm();
    // The rest of the event once read: count it, show and dispatch a received reply. input is
    // ignored for any event but SerialLine::kEvReceive.
    void handleEvent(int commEvent, const QByteArray &input);

private:
    void preparePort();
    RequestFrame completed(const RequestFrame &body);
    bool mayDecode(RequestKind kind, const std::vector<std::uint8_t> &reply) const;

    SerialLine &m_comm;
    TransactionState &m_state;
    TransactionView &m_view;
};
