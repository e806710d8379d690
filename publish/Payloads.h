#pragma once
// The publisher's payloads beside the topics of mqtt/TopicScheme.
#include "mqtt/TopicScheme.h"
#include "store/StoredReading.h"

#include <QByteArray>
#include <QString>

namespace publish {

// One reading as its state message's payload, the reading's JSON (operations/ReadingJson.h)
// without the sensor, which the topic names:
// {"time":"2026-12-13T08:00:00.123Z","seq":1234,"address":1,"ph":7.42,"raw":742,
//  "temperature":25.0,"coefficient":1.0}. Values in hundredths are written exactly, with at
// least one decimal; "clock_suspect":true follows for a row stamped by a doubted clock, and only
// then. Empty for a row without values.
QByteArray statePayload(const store::StoredReading &reading);

// A sensor's Home Assistant discovery config for kind "ph" or "temperature": its state topic,
// the value in it, and both availability topics, so that it shows only while the monitor is
// connected and the sensor answers.
QByteArray discoveryPayload(const mqtt::TopicScheme &topics, const QString &sensor,
                            const QString &kind);

} // namespace publish
