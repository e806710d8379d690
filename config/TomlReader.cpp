/*
 * Helpers through which the config reader checks each TOML value against its KeyRow. A check
 * either writes the value to *out or appends a ConfigProblem, with the value's line and column, to
 * errors. The reader can thus gather every fault in one pass instead of stopping at the first.
 * Keys are looked up by table and name with findKey, and tableHeader asks for the table's own
 * top-level row to tell a list from a single table.
 */
#include "config/TomlReader.h"

#include "line/BaudRates.h"

#include <QStringList>
#include <algorithm>

namespace config {

namespace {

// Beyond any rate, and within an int: a larger number is refused before it is narrowed.
constexpr qint64 kHighestRate = 1 << 30;

QString ratesText() {
    return ::line::supportedRatesText();
}

} // namespace

QString tomlText(std::string_view s) {
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

QString tableHeader(std::string_view table) {
    const KeyRow *row = findKey("", table);
    const QString name = tomlText(table);
    return row && row->type == KeyType::TableList ? QStringLiteral("[[%1]]").arg(name)
                                                  : QStringLiteral("[%1]").arg(name);
}

void TomlReader::fail(const toml::source_region &where, const QString &message) {
    // A zero line or column is raised to 1, so a reported position is never below 1.
    errors.append({int(std::max<quint32>(1, where.begin.line)),
                   int(std::max<quint32>(1, where.begin.column)), message});
}

const KeyRow *TomlReader::row(const toml::key &key, std::string_view table) {
    if (const KeyRow *row = findKey(table, key.str()))
        return row;
    // Gives "unknown key 'x' in [[sensor]]" inside a table, or just "unknown key 'x'" at the top
    // level.
    const QString where =
        table.empty() ? QString() : QStringLiteral(" in %1").arg(tableHeader(table));
    fail(key.source(), QStringLiteral("unknown key '%1'%2").arg(tomlText(key.str()), where));
    return nullptr;
}

std::optional<qint64> TomlReader::checkedNumber(const toml::node &node, const KeyRow &row) {
    const QString key = tomlText(row.key);
    const auto *value = node.as_integer();
    if (!value) {
        fail(node.source(), QStringLiteral("%1 must be a whole number").arg(key));
        return std::nullopt;
    }
    const qint64 v = value->get();
    // Only rows that carry a range may come here: row.range is used without a check. Both ends of
    // the range are allowed.
    if (v < row.range->min || v > row.range->max) {
        fail(node.source(), QStringLiteral("%1 must be from %2 to %3, not %4")
                                .arg(key)
                                .arg(row.range->min)
                                .arg(row.range->max)
                                .arg(v));
        return std::nullopt;
    }
    return v;
}

void TomlReader::rate(const toml::node &node, const KeyRow &row, int *out) {
    const auto *value = node.as_integer();
    // The bound is tested before the value is narrowed to int, so a value too large for an int
    // fails with the list of rates rather than wrapping around. Negative numbers and non-integers
    // such as 9600.0 fail the same way.
    if (!value || value->get() < 0 || value->get() > kHighestRate ||
        !::line::isSupportedBaudRate(int(value->get())))
        fail(node.source(),
             QStringLiteral("%1 must be one of %2").arg(tomlText(row.key), ratesText()));
    else
        *out = int(value->get());
}

// The false result lets path() stop without reporting the same value twice.
bool TomlReader::string(const toml::node &node, const KeyRow &row, QString *out) {
    const auto *value = node.as_string();
    if (!value) {
        fail(node.source(), QStringLiteral("%1 must be a string in quotes").arg(tomlText(row.key)));
        return false;
    }
    *out = tomlText(value->get());
    return true;
}

void TomlReader::path(const toml::node &node, const KeyRow &row, QString *out,
                      const toml::node **where) {
    if (!string(node, row, out))
        return;
    // An empty string is refused. *where is set only when a file is named, so a caller's null
    // stays null on any failure.
    if (out->isEmpty())
        fail(node.source(), QStringLiteral("%1 must name a file").arg(tomlText(row.key)));
    else if (where)
        *where = &node;
}

const toml::table *TomlReader::table(const toml::node &node, const KeyRow &row) {
    const auto *t = node.as_table();
    // The fault is reported here, and the null result tells the caller to skip the table's
    // contents.
    if (!t)
        fail(node.source(), QStringLiteral("%1 must be a table: [%1]").arg(tomlText(row.key)));
    return t;
}

} // namespace config
