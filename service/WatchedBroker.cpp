/*
 * Wraps a broker session so that the live status follows it. Every Session call goes to the real
 * session, and the wrapper sets itself as the real session's listener to see connects, disconnects
 * and acknowledgements before handing each one on. Only the ids of non-retained publishes are
 * tracked, so only readings count as delivered.
 */
#include "service/WatchedBroker.h"

#include <QDateTime>
#include <QSet>
#include <utility>

namespace service {

namespace {

class WatchedSession : public BrokerSession, mqtt::Session, mqtt::SessionListener {
public:
    WatchedSession(std::unique_ptr<BrokerSession> real, status::LiveStatus &live)
        : m_real(std::move(real)), m_live(live) {}

    // The wrapper is its own mqtt::Session, so the publisher's calls pass through publish below.
    mqtt::Session &session() override { return *this; }
    void start() override { m_real->start(); }
    void stop() override { m_real->stop(); }

    bool isConnected() const override { return m_real->session().isConnected(); }
    int publish(const QByteArray &topic, const QByteArray &payload, bool retain) override {
        const int id = m_real->session().publish(topic, payload, retain);
        if (id > 0 && !retain)
            m_readings.insert(id);
        return id;
    }
    QString refusal() const override { return m_real->session().refusal(); }
    int receiveMaximum() const override { return m_real->session().receiveMaximum(); }
    bool refusalsSeen() const override { return m_real->session().refusalsSeen(); }
    // The publisher's listener is kept here and the wrapper registers itself instead, so each
    // event updates the live status before the publisher sees it.
    void setListener(mqtt::SessionListener *listener) override {
        m_listener = listener;
        m_real->session().setListener(this);
    }

    void sessionConnected() override {
        m_live.brokerConnected(true);
        if (m_listener)
            m_listener->sessionConnected();
    }
    void sessionDisconnected(const QString &reason) override {
        m_readings.clear(); // what was in flight is forgotten, as the publisher forgets it
        m_live.brokerConnected(false);
        if (m_listener)
            m_listener->sessionDisconnected(reason);
    }
    void messageAcknowledged(int messageId) override {
        // remove is true only for a tracked id, so a retained message's acknowledgement leaves the
        // delivery time alone.
        if (m_readings.remove(messageId))
            m_live.readingDelivered(QDateTime::currentMSecsSinceEpoch());
        if (m_listener)
            m_listener->messageAcknowledged(messageId);
    }
    void messageRefused(int messageId, const QString &reason) override {
        m_readings.remove(messageId);
        if (m_listener)
            m_listener->messageRefused(messageId, reason);
    }

private:
    std::unique_ptr<BrokerSession> m_real;
    status::LiveStatus &m_live;
    mqtt::SessionListener *m_listener = nullptr;
    QSet<int> m_readings; // ids of the readings in flight
};

} // namespace

SessionFactory watchedSession(SessionFactory real, status::LiveStatus &live) {
    // live is captured by reference, so it must outlive every session this factory makes.
    return [real = std::move(real), &live]() -> std::unique_ptr<BrokerSession> {
        return std::make_unique<WatchedSession>(real(), live);
    };
}

} // namespace service
