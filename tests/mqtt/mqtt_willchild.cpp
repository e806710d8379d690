// A session in a process of its own, for the test of the last will: connects to 127.0.0.1:PORT
// with the will "offline" on TOPIC, publishes "online" there retained, prints "acknowledged" once
// the broker has it, and then waits to be killed.
#include "mqtt/MosquittoSession.h"

#include <QCoreApplication>
#include <cstdio>

namespace {

class Child : public mqtt::SessionListener {
public:
    explicit Child(mqtt::MosquittoSession &session, QByteArray topic)
        : m_session(session), m_topic(std::move(topic)) {}
    void sessionConnected() override { m_mid = m_session.publish(m_topic, "online", true); }
    void sessionDisconnected(const QString &reason) override {
        std::fprintf(stderr, "disconnected: %s\n", qPrintable(reason));
    }
    void messageRefused(int, const QString &) override {}
    void messageAcknowledged(int messageId) override {
        if (messageId == m_mid) {
            std::printf("acknowledged\n");
            std::fflush(stdout);
        }
    }

private:
    mqtt::MosquittoSession &m_session;
    QByteArray m_topic;
    int m_mid = -1;
};

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: mqtt_willchild PORT TOPIC\n");
        return 2;
    }
    mqtt::MosquittoSettings settings;
    settings.host = QStringLiteral("127.0.0.1");
    settings.port = QByteArray(argv[1]).toInt();
    settings.clientId = QStringLiteral("qx-will-child");
    settings.willTopic = argv[2];
    mqtt::MosquittoSession session(settings);
    Child child(session, argv[2]);
    session.setListener(&child);
    session.start();
    return app.exec();
}
