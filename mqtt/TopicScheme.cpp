/*
 * Builds the MQTT topic names and ids the monitor publishes under, each from the scheme's prefix
 * or client id joined to a sensor name, with topics returned as UTF-8 bytes.
 */
#include "mqtt/TopicScheme.h"

namespace mqtt {

QByteArray TopicScheme::status() const {
    return (m_prefix + QStringLiteral("/status")).toUtf8();
}

QByteArray TopicScheme::availability(const QString &sensor) const {
    return (m_prefix + QLatin1Char('/') + sensor + QStringLiteral("/availability")).toUtf8();
}

QByteArray TopicScheme::state(const QString &sensor) const {
    return (m_prefix + QLatin1Char('/') + sensor + QStringLiteral("/state")).toUtf8();
}

// With client id "m1", sensor "s" and kind "t", this gives "homeassistant/sensor/m1_s_t/config".
QByteArray TopicScheme::discovery(const QString &sensor, const QString &kind) const {
    return QStringLiteral("homeassistant/sensor/%1/config").arg(uniqueId(sensor, kind)).toUtf8();
}

QString TopicScheme::uniqueId(const QString &sensor, const QString &kind) const {
    return QStringLiteral("%1_%2_%3").arg(m_clientId, sensor, kind);
}

QString TopicScheme::deviceId(const QString &sensor) const {
    return QStringLiteral("%1_%2").arg(m_clientId, sensor);
}

} // namespace mqtt
