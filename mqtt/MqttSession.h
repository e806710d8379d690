#pragma once
// A session with an MQTT broker as the monitor's publishing sees it: publish at QoS 1 and learn,
// by the message id, when the broker has acknowledged it (PUBACK). The real session is
// libmosquitto's client on Qt's event loop; tests use a fake. Only what the publishing needs.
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
};

class Session {
public:
    virtual ~Session() = default;
    virtual bool isConnected() const = 0;
    // Publishes at QoS 1. Returns the message id (> 0), or -1 when it cannot be sent now (not
    // connected, or the library refused it); nothing is queued then.
    virtual int publish(const QByteArray &topic, const QByteArray &payload, bool retain) = 0;
    // Where sessionConnected and the others go; set before connecting.
    virtual void setListener(SessionListener *listener) = 0;
};

} // namespace mqtt
