#pragma once
// A gateway's TCP connection as the master's line: Modbus TCP (MBAP) or RTU frames passed through
// a transparent gateway. Blocking, like the serial line: there is no window here.
//
// - open() connects (a host name is looked up at every connect, so a gateway that moved is found;
//   the lookup runs where a stop never waits for it, and a failed or slow one falls back on the
//   last address found: line/GatewayHost.h).
//   A gateway that cannot be reached or refuses is Missing, as a missing serial port is, and the
//   owner tries again every second.
// - A gateway closing an idle connection (many do after a minute) is noticed before the next
//   request and connected again then: that request goes as if nothing had happened.
// - A connection dropped during an exchange is Lost: that request's failed try, held against its
//   sensor (many gateways close instead of answering for a silent one), and the next try connects
//   again. Only a new connection dropped at once, before the gateway can have asked the sensor,
//   is a refusal (a gateway that allows one client and has one): DeviceGone, so the owner reports
//   it and tries every second.
// - A new connection waits until the line has been quiet for kReconnectPauseMs: a one-client
//   gateway that has just closed, or been left, needs a moment to free its slot.
// - After a reply the master abandoned (replyAbandoned) the connection is closed and the next
//   request goes on a new one: the gateway drops what it still had queued, so a late reply is
//   never taken for another (RTU carries no transaction id), and the tail of a cut Modbus TCP
//   frame is never read as a header.
// - Stale input is discarded before each RTU request, as on a serial port; a Modbus TCP line
//   keeps it, whole frames under old transaction ids that the master drops.
// - TCP_NODELAY, so a 12-byte request is not held back, and keep-alive with short timers, so a
//   dead gateway on a quiet line is noticed.
// Every wait is sliced (line/SlicedWait.h) and asks the stop check between slices.
#include "line/GatewayHost.h"
#include "line/Line.h"
#include "line/LineAddress.h"
#include <QElapsedTimer>
#include <QTcpSocket>
#include <functional>

namespace line {

class TcpLine : public Line {
public:
    // How long a connect may take, the name's lookup included.
    static constexpr int kConnectTimeoutMs = 3000;

    // The framing of the gateway named at open(): MBAP for tcp://, RTU for rtu-over-tcp://.
    TcpLine() = default;

    // `name` is a gateway address (line/LineAddress.h); the baud rate is the gateway's business.
    OpenResult open(const QString &name, int baudRate) override;
    bool setBaudRate(int) override { return true; }
    void close() override;
    bool isOpen() const override { return m_open; }
    QString device() const override { return m_address.where(); }
    void setStopCheck(std::function<bool()> stopCheck) override {
        m_stopCheck = std::move(stopCheck);
    }

    // After connecting, wait this long for a gateway that drops a connection at once (one that
    // allows a single client and has one), so that open() reports it instead of the first
    // request (a Busy failure). 0 (the default) does not wait; the monitor sets it to keep its log
    // quiet, the command line to report a busy gateway as a busy port.
    void setRefusalCheckMs(int ms) { m_refusalCheckMs = ms; }

    Framing framing() const override {
        return m_address.kind == Kind::ModbusTcp ? Framing::Mbap : Framing::Rtu;
    }
    LineStatus send(const Frame &frame) override;
    Received receive(int timeoutMs, std::size_t missing) override;
    QString deviceError() const override { return m_error; }
    void replyAbandoned() override;

    // How long the line stays quiet before a new connection.
    static constexpr int kReconnectPauseMs = 300;

private:
    bool stopRequested() const { return m_stopCheck && m_stopCheck(); }
    // Connects to the gateway; an empty text when it worked, else why not.
    QString connectNow();
    // Whether the connection is still up, reading what has come (a close by the gateway is seen
    // only by reading).
    bool stillConnected();

    QTcpSocket m_socket;
    Address m_address;
    GatewayHost m_gatewayHost;
    bool m_open = false;
    bool m_heardOnConnection = false; // a byte has come on this connection
    int m_refusalCheckMs = 0;
    QString m_error;
    std::function<bool()> m_stopCheck;

    // Waits out the rest of kReconnectPauseMs; false when stopped meanwhile.
    bool pauseBeforeReconnect();
    QElapsedTimer m_quietSince;  // the connection last used, or closed
    QElapsedTimer m_requestSent; // the last request went
};

} // namespace line
