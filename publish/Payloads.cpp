/*
 * Builds the publisher's MQTT payloads. statePayload converts a stored row to reading fields and
 * reuses readingJson. discoveryPayload assembles the Home Assistant config as a QJsonObject and
 * serializes it compactly.
 */
#include "publish/Payloads.h"

#include "store/StoredReadingFields.h"
#include "operations/ReadingJson.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace publish {

QByteArray statePayload(const store::StoredReading &r) {
    // A row with no record yields an empty payload, not an object with an "error" key.
    if (!r.record)
        return {};
    ReadingFields fields = store::storedReadingFields(r);
    fields.sensor.reset(); // the topic names it
    return readingJson(fields);
}

QByteArray discoveryPayload(const mqtt::TopicScheme &topics, const QString &sensor,
                            const QString &kind) {
    // Any kind other than "ph" is named Temperature and gets the °C unit. The kind also fills the
    // template, so "temperature" gives {{ value_json.temperature }}, matching the state payload's
    // key.
    const bool ph = kind == QLatin1String("ph");
    QJsonObject config{
        {QStringLiteral("name"), ph ? QStringLiteral("pH") : QStringLiteral("Temperature")},
        {QStringLiteral("unique_id"), topics.uniqueId(sensor, kind)},
        {QStringLiteral("state_topic"), QString::fromUtf8(topics.state(sensor))},
        {QStringLiteral("value_template"), QStringLiteral("{{ value_json.%1 }}").arg(kind)},
        {QStringLiteral("device_class"), kind},
        {QStringLiteral("state_class"), QStringLiteral("measurement")},
        // Shown only while the monitor is connected and the sensor answers.
        {QStringLiteral("availability"),
         QJsonArray{QJsonObject{{QStringLiteral("topic"), QString::fromUtf8(topics.status())}},
                    QJsonObject{{QStringLiteral("topic"),
                                 QString::fromUtf8(topics.availability(sensor))}}}},
        {QStringLiteral("availability_mode"), QStringLiteral("all")},
        {QStringLiteral("device"),
         QJsonObject{{QStringLiteral("identifiers"), QJsonArray{topics.deviceId(sensor)}},
                     {QStringLiteral("name"), sensor},
                     {QStringLiteral("model"), QStringLiteral("QX7305T")}}},
    };
    if (!ph)
        config.insert(QStringLiteral("unit_of_measurement"), QStringLiteral("°C"));
    return QJsonDocument(config).toJson(QJsonDocument::Compact);
}

} // namespace publish
