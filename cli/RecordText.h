#pragma once
// How a measurement record is shown: labelled lines with the window's decimals, one JSON object,
// one watch line, one CSV row.
#include "operations/SensorRecord.h"
#include <QString>
#include <QStringList>

namespace cli {
QString coefficientText(int hundredths); // three decimals, as the window's coefficient row: "1.000"
QStringList recordLines(const SensorRecord &record);
QString recordJson(const SensorRecord &record, int address);
QStringList csvHeader();
QStringList recordCsvFields(const SensorRecord &record); // ph, raw, temperature, coefficient
} // namespace cli
