#pragma once
// A broker session in the test's hands: it records what is published, and the test decides when
// the connection comes and goes and which messages the broker acknowledges.
#include "mqtt/MqttSession.h"

#include <QByteArray>
#include <QString>
#include <algorithm>
#include <set>
#include <vector>

struct SentMessage {
    QByteArray topic;
    QByteArray payload;
    bool retain = false;
    int id = 0;
    int connection = 0; // the connect it was sent in, from 1
};

class FakeSession : public mqtt::Session {
public:
    bool isConnected() const override { return m_connected; }
    int publish(const QByteArray &topic, const QByteArray &payload, bool retain) override {
        if (!m_connected || refuse)
            return kNotNow;
        // As the library does with a topic it cannot send (here also one holding \x01, for a
        // short test of a name the config would refuse).
        if (topic.size() > 65535 || topic.contains('\x01'))
            return kNever;
        const int id = m_nextId++;
        sent.push_back({topic, payload, retain, id, connections});
        unacknowledged.insert(id);
        if (!retain) {
            readingsOutstanding.insert(id);
            peakReadingsOutstanding =
                std::max(peakReadingsOutstanding, static_cast<int>(readingsOutstanding.size()));
        }
        return id;
    }
    QString refusal() const override { return QStringLiteral("the topic is not valid"); }
    int receiveMaximum() const override { return receiveMax; }
    bool refusalsSeen() const override { return !v311; }
    void setListener(mqtt::SessionListener *listener) override { m_listener = listener; }

    void connect() {
        m_connected = true;
        ++connections;
        m_listener->sessionConnected();
    }
    // What was not acknowledged is gone with the connection.
    void drop(const QString &reason = QStringLiteral("connection lost")) {
        m_connected = false;
        unacknowledged.clear();
        readingsOutstanding.clear();
        m_listener->sessionDisconnected(reason);
    }
    void failAgain(const QString &reason) { m_listener->sessionDisconnected(reason); }
    void acknowledge(int id) {
        unacknowledged.erase(id);
        readingsOutstanding.erase(id);
        acknowledged.insert(id);
        m_listener->messageAcknowledged(id);
    }
    // An MQTT 5 PUBACK with a reason code of 0x80 or more.
    void refuseMessage(int id, const QString &reason = QStringLiteral("not authorised (0x87)")) {
        unacknowledged.erase(id);
        readingsOutstanding.erase(id);
        m_listener->messageRefused(id, reason);
    }
    // Acknowledges the oldest outstanding message, then the next, until none is left (each
    // acknowledgement may bring new ones) or count were acknowledged.
    void acknowledgeAll(int count = -1) {
        while (!unacknowledged.empty() && count-- != 0)
            acknowledge(*unacknowledged.begin());
    }

    std::vector<SentMessage> sent;
    std::set<int> unacknowledged;
    std::set<int> acknowledged;
    std::set<int> readingsOutstanding; // not retained, not acknowledged
    int peakReadingsOutstanding = 0;
    int connections = 0;
    bool refuse = false; // publish() fails as the library does when it cannot take more
    int receiveMax = 65535;
    bool v311 = false;

private:
    mqtt::SessionListener *m_listener = nullptr;
    bool m_connected = false;
    int m_nextId = 1;
};
