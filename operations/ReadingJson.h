#pragma once
// One reading as a JSON object: the one text of the MQTT state payload, history --json and
// read --json, so that a consumer of the broker and a reader of the store see the same keys and
// the same numbers. Written directly, not through QJsonDocument: its doubles would print 25.0 as
// 25, and a large export spent most of its time building documents.
#include "operations/SensorRecord.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <optional>

// What is known of a reading; a key not given is left out. A live read has no time, sensor or
// seq; a stored row has them all.
struct ReadingFields {
    std::optional<qint64> timeMs; // "time": UTC since the epoch
    std::optional<QString> sensor;
    std::optional<qint64> seq;
    int address = 0;
    std::optional<SensorRecord> record; // "ph", "raw", "temperature", "coefficient"
    QString error;                      // "error", in place of the values when there is no record
    bool clockSuspect = false;          // "clock_suspect":true last, only for a doubted clock
};

// The keys in this order, always:
// {"time":"2026-12-13T08:00:00.123Z","sensor":"tank-a","seq":1234,"address":1,"ph":7.42,
//  "raw":742,"temperature":25.0,"coefficient":1.0}
QByteArray readingJson(const ReadingFields &reading);

// Hundredths as a JSON number, exactly and with at least one decimal: 742 -> 7.42,
// 2500 -> 25.0, 250 -> 2.5, -5 -> -0.05.
QByteArray hundredthsJson(qint64 hundredths);

// text as a JSON string in UTF-8: in double quotes, with quotes, backslashes and control
// characters (DEL too) escaped as \" \\ \b \t \n \f \r or \uXXXX, which TOML reads the same way.
QByteArray jsonString(const QString &text);
