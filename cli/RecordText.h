#pragma once
// How a measurement record is shown: labelled lines with the window's decimals, one JSON object,
// one watch line, one CSV row.
#include "operations/SensorRecord.h"
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <cstdint>
#include <optional>

namespace cli {
QString coefficientText(int hundredths); // three decimals, as the window's coefficient row: "1.000"
// The coefficients the command line writes: "0.2 to 5.0".
QString coefficientRangeText();
// Whether a coefficient, as typed or computed (before it is rounded to hundredths), lies there.
bool coefficientInRange(double value);
// VALUE as it is sent: within the range, in hundredths as the window rounds the coefficient row;
// nullopt when it is not a number or outside the range.
std::optional<std::uint16_t> coefficientHundredths(const QString &text);
QStringList recordLines(const SensorRecord &record);
// read --json: the reading's JSON (operations/ReadingJson.h) with the address and the values.
QString recordJson(const SensorRecord &record, int address);
QStringList csvHeader();
QStringList recordCsvFields(const SensorRecord &record); // ph, raw, temperature, coefficient
// A row under csvHeader(): the time, the address, then the record's fields or, for a failed
// reading, empty ones and the error.
QStringList csvRow(const QString &timestamp, int address, const std::optional<SensorRecord> &record,
                   const QString &error);
// text in double quotes, with quotes, backslashes and control characters (DEL too) escaped as
// \" \\ \b \t \n \f \r or \uXXXX: a string as JSON and TOML both read it (jsonString()).
QString quotedString(const QString &text);
// ISO 8601 local time with milliseconds and the offset from UTC: "2026-12-13T09:00:00.123+01:00".
QString localTimestamp(qint64 msecsSinceEpoch);
} // namespace cli
