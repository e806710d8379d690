#pragma once
// A session with an MQTT broker as the monitor's publishing sees it: publish at QoS 1 and learn,
// by the message id, when the broker has acknowledged it (PUBACK) or refused it (an MQTT 5 PUBACK
// whose reason code is 0x80 or above). The real session is libmosquitto's client on Qt's event
// loop; tests use a fake. Only what the publishing needs.
#include <QByteArray>
#include <QString>

namespace mqtt {

class SessionListener {
public:
    virtual ~SessionListener() = default;
    // Connected (again): what was in flight before is gone; publish the retained state anew.
    virtual void sessionConnected() = 0;
    // The connection ended or could not be made; reason as one log-worthy line.
    virtual void sessionDisconnected(const QString &reason) = 0;
    // The broker acknowledged the message with this id (QoS 1 PUBACK).
    virtual void messageAcknowledged(int messageId) = 0;
    // The broker answered the message with a refusal: it took it, and will not deliver it.
    // reason: the reason code in words, with the code, e.g. "not authorised (0x87)".
    virtual void messageRefused(int messageId, const QString &reason) = 0;
};

class Session {
public:
    // What publish() returns other than a message id.
    static constexpr int kNotNow = -1; // not connected, or no room now: try again later
    static constexpr int kNever = -2;  // the library refuses this message itself (refusal())

    virtual ~Session() = default;
    virtual bool isConnected() const = 0;
    // Publishes at QoS 1. Returns the message id (> 0), kNotNow or kNever; nothing is queued
    // unless an id is returned.
    virtual int publish(const QByteArray &topic, const QByteArray &payload, bool retain) = 0;
    // Why the last publish() returned kNever, in words.
    virtual QString refusal() const = 0;
    // The most messages the broker takes unacknowledged on this connection (its Receive
    // Maximum; 65535 when it names none).
    virtual int receiveMaximum() const = 0;
    // False while connected over MQTT 3.1.1, where a broker cannot refuse a single message.
    virtual bool refusalsSeen() const = 0;
    // Where sessionConnected and the others go; set before connecting.
    virtual void setListener(SessionListener *listener) = 0;
};

} // namespace mqtt
