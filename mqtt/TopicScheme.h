#pragma once
// The monitor's one topic scheme, the contract with its consumers: every topic and id the
// publishing writes and the broker's last will, under one prefix ("qx7305t/line1").
// - <prefix>/status: "online" (retained) at every connect, "offline" at a clean stop and as the
//   session's last will;
// - <prefix>/<sensor>/availability: "online" or "offline" (retained), as the polling knows it;
// - <prefix>/<sensor>/state: one reading a message;
// - homeassistant/sensor/<clientId>_<sensor>_<kind>/config: a sensor's discovery config (kind
//   "ph" or "temperature"), unique id <clientId>_<sensor>_<kind>, device <clientId>_<sensor>.
#include <QByteArray>
#include <QString>
#include <utility>

namespace mqtt {

class TopicScheme {
public:
    // The status and availability payloads.
    static QByteArray online() { return QByteArrayLiteral("online"); }
    static QByteArray offline() { return QByteArrayLiteral("offline"); }

    TopicScheme(QString prefix, QString clientId)
        : m_prefix(std::move(prefix)), m_clientId(std::move(clientId)) {}

    QByteArray status() const;
    QByteArray availability(const QString &sensor) const;
    QByteArray state(const QString &sensor) const;
    // kind: "ph" or "temperature"
    QByteArray discovery(const QString &sensor, const QString &kind) const;
    QString uniqueId(const QString &sensor, const QString &kind) const;
    QString deviceId(const QString &sensor) const;

    // The last will: the broker says the monitor is gone when it goes without a word.
    QByteArray willTopic() const { return status(); }
    static QByteArray willPayload() { return offline(); }

private:
    QString m_prefix;
    QString m_clientId;
};

} // namespace mqtt
