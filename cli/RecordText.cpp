/*
 * Formats a SensorRecord for the command line as labelled lines, one JSON object, or CSV fields
 * and rows. It also checks typed coefficients against the allowed range and converts them to
 * register hundredths. Coefficients travel as integer hundredths and are shown with three
 * decimals.
 */
#include "cli/RecordText.h"

#include "operations/MeasurementQuery.h"
#include "operations/NumberText.h"
#include "operations/Parameters.h"
#include "operations/ReadingJson.h"
#include <QDateTime>

namespace cli {

QString coefficientText(int hundredths) {
    // hundredthsText gives two decimals, so appending '0' gives three: 100 becomes "1.00" plus
    // "0", which is "1.000".
    return hundredthsText(hundredths) + QLatin1Char('0');
}

namespace {
// The hundredths limits are turned into doubles so a typed or computed value can be compared in
// the same unit.
constexpr double kLowestCoefficient = kLowestCoefficientHundredths / 100.0;
constexpr double kHighestCoefficient = kHighestCoefficientHundredths / 100.0;
} // namespace

QString coefficientRangeText() {
    return QStringLiteral("%1 to %2")
        .arg(kLowestCoefficient, 0, 'f', 1)
        .arg(kHighestCoefficient, 0, 'f', 1);
}

bool coefficientInRange(double value) {
    return value >= kLowestCoefficient && value <= kHighestCoefficient;
}

std::optional<std::uint16_t> coefficientHundredths(const QString &text) {
    const std::string digits = text.toStdString();
    const auto value = numtext::parseNumber(digits);
    // The range is judged on the unrounded double, so 5.004 is refused even though it would round
    // to 5.00.
    if (!value || !coefficientInRange(*value))
        return std::nullopt;
    // The window's rounding of its coefficient row: single precision, half to even.
    const auto single = numtext::parseSingle(digits);
    // The value is parsed again in single precision so the register value is rounded as the window
    // rounds its coefficient row.
    return single ? parameterRegisterValue(*single, 0) : std::nullopt;
}

QStringList recordLines(const SensorRecord &r) {
    return {QStringLiteral("pH:          %1").arg(hundredthsText(r.phHundredths)),
            QStringLiteral("raw:         %1").arg(r.raw),
            QStringLiteral("temperature: %1 °C").arg(signedHundredthsText(r.temperatureHundredths)),
            QStringLiteral("coefficient: %1").arg(coefficientText(r.coefficientHundredths))};
}

QString recordJson(const SensorRecord &r, int address) {
    ReadingFields fields;
    fields.address = address;
    fields.record = r;
    return QString::fromUtf8(readingJson(fields));
}

QStringList csvHeader() {
    return {QStringLiteral("timestamp"), QStringLiteral("address"),     QStringLiteral("ph"),
            QStringLiteral("raw"),       QStringLiteral("temperature"), QStringLiteral("coefficient"),
            QStringLiteral("error")};
}

QStringList recordCsvFields(const SensorRecord &r) {
    return {hundredthsText(r.phHundredths), QString::number(r.raw),
            signedHundredthsText(r.temperatureHundredths), coefficientText(r.coefficientHundredths)};
}

QStringList csvRow(const QString &timestamp, int address, const std::optional<SensorRecord> &record,
                   const QString &error) {
    QStringList fields{timestamp, QString::number(address)};
    // A failed reading still fills four empty columns, keeping the row at csvHeader's seven
    // fields: timestamp, address, four values, error.
    fields += record ? recordCsvFields(*record) : QStringList{{}, {}, {}, {}};
    // The error column is written only when there is no record; a record's row leaves it empty
    // whatever error holds.
    fields << (record ? QString() : error);
    return fields;
}

QString quotedString(const QString &text) {
    return QString::fromUtf8(jsonString(text));
}

QString localTimestamp(qint64 msecsSinceEpoch) {
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(msecsSinceEpoch);
    // Converting to the instant's own UTC offset makes the ISO string carry an explicit offset
    // such as "+01:00".
    return local.toOffsetFromUtc(local.offsetFromUtc()).toString(Qt::ISODateWithMs);
}

} // namespace cli
