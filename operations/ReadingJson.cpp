/*
 * Writes a reading as JSON byte by byte. readingJson emits keys in a fixed order through a lambda
 * that puts '{' before the first key and ',' before each later one. Values in hundredths go
 * through hundredthsJson and texts through jsonString, and the caller gets the finished object.
 */
#include "operations/ReadingJson.h"

#include <QDateTime>

QByteArray hundredthsJson(qint64 hundredths) {
    QByteArray out;
    // Negated as unsigned: the lowest qint64 has no positive counterpart.
    quint64 value = static_cast<quint64>(hundredths);
    if (hundredths < 0) {
        out += '-';
        // Unsigned wraparound yields the magnitude, so -5 becomes 5 and -2^63 becomes 2^63, which
        // quint64 holds.
        value = 0 - value;
    }
    out += QByteArray::number(value / 100);
    out += '.';
    // The tens digit is always written and the units digit only when it is not zero. For example,
    // 205 gives "2.0" then '5' for "2.05", and 2500 gives "25.0".
    const auto fraction = static_cast<int>(value % 100);
    out += static_cast<char>('0' + fraction / 10);
    if (fraction % 10 != 0)
        out += static_cast<char>('0' + fraction % 10);
    return out;
}

QByteArray jsonString(const QString &text) {
    const QByteArray utf8 = text.toUtf8();
    QByteArray out;
    out.reserve(utf8.size() + 2);
    out += '"';
    // Every character to escape is a single byte in UTF-8, never part of a longer sequence.
    for (const char c : utf8) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            const auto byte = static_cast<unsigned char>(c);
            if (byte < 0x20 || byte == 0x7f) {
                static const char hex[] = "0123456789abcdef";
                out += "\\u00";
                out += hex[byte >> 4];
                out += hex[byte & 0xf];
            } else {
                out += c;
            }
        }
    }
    out += '"';
    return out;
}

QByteArray readingJson(const ReadingFields &r) {
    QByteArray out;
    out.reserve(160);
    // Only the first key call writes '{', and every later call writes ',', so the object opens
    // correctly whichever optional keys are absent.
    char separator = '{';
    const auto key = [&](const char *name) {
        out += separator;
        out += '"';
        out += name;
        out += "\":";
        separator = ',';
    };
    if (r.timeMs) {
        // The time is formatted in UTC with milliseconds. The ISO text is ASCII, so the Latin-1
        // conversion loses nothing.
        key("time");
        out += '"' +
               QDateTime::fromMSecsSinceEpoch(*r.timeMs, Qt::UTC)
                   .toString(Qt::ISODateWithMs)
                   .toLatin1() +
               '"';
    }
    if (r.sensor) {
        key("sensor");
        out += jsonString(*r.sensor);
    }
    if (r.seq) {
        key("seq");
        out += QByteArray::number(*r.seq);
    }
    // The address is always written. Without a record, a single "error" key stands in place of the
    // four value keys.
    key("address");
    out += QByteArray::number(r.address);
    if (r.record) {
        key("ph");
        out += hundredthsJson(r.record->phHundredths);
        key("raw");
        out += QByteArray::number(r.record->raw);
        key("temperature");
        out += hundredthsJson(r.record->temperatureHundredths);
        key("coefficient");
        out += hundredthsJson(r.record->coefficientHundredths);
    } else {
        key("error");
        out += jsonString(r.error);
    }
    // Only when set, so that a consumer of the usual reading sees no new key.
    if (r.clockSuspect) {
        key("clock_suspect");
        out += "true";
    }
    out += '}';
    return out;
}
