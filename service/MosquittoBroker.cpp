/*
 * Builds, from the config's [mqtt] section and the password, a factory of libmosquitto sessions.
 * The settings are filled once and kept inside the factory, and each call of it builds a new
 * session from them. The wrapper class only forwards start, stop and the session to the one
 * mqtt::MosquittoSession it owns.
 */
#include "service/MosquittoBroker.h"

#include "mqtt/MosquittoSession.h"
#include "mqtt/TopicScheme.h"

#include <utility>

namespace service {

namespace {

class MosquittoBroker : public BrokerSession {
public:
    explicit MosquittoBroker(mqtt::MosquittoSettings settings) : m_session(std::move(settings)) {}
    mqtt::Session &session() override { return m_session; }
    void start() override { m_session.start(); }
    void stop() override { m_session.stop(); }

private:
    mqtt::MosquittoSession m_session;
};

} // namespace

SessionFactory mosquittoSessionFor(const config::MqttConfig &m, QByteArray password) {
    mqtt::MosquittoSettings settings;
    settings.host = m.host;
    settings.port = m.port;
    settings.tls = m.tls;
    settings.clientId = m.clientId;
    settings.username = m.username;
    settings.password = std::move(password);
    settings.caFile = m.caFile;
    settings.certFile = m.certFile;
    settings.keyFile = m.keyFile;
    settings.keepAliveSeconds = m.keepAliveSeconds;
    const mqtt::TopicScheme topics(m.topicPrefix, m.clientId);
    settings.willTopic = topics.willTopic();
    settings.willPayload = mqtt::TopicScheme::willPayload();
    // The settings are moved into the lambda, so the factory does not depend on the config or the
    // password living on after this call.
    return [settings = std::move(settings)]() -> std::unique_ptr<BrokerSession> {
        return std::make_unique<MosquittoBroker>(settings);
    };
}

} // namespace service
