#pragma once
// What reading a config's TOML takes from the key table: the keys a table may hold, a value read
// by its row, and each fault kept with its position. Only the reader's own files include it: it
// brings toml++, a large header-only library.
#include "config/ConfigKeys.h"
#include "config/MonitorConfig.h"

#include <QList>
#include <QString>
#include <string_view>

// Header-only, with errors returned rather than thrown: the library's own build may differ in
// both.
#define TOML_HEADER_ONLY 1
#define TOML_EXCEPTIONS 0
#include <toml++/toml.h>

namespace config {

QString tomlText(std::string_view s);

// "[line]", or "[[sensor]]" for a table that comes as a list.
QString tableHeader(std::string_view table);

class TomlReader {
public:
    QList<ConfigProblem> errors;

    void fail(const toml::source_region &where, const QString &message);

    // The row of key in table ("" for the top level), or nullptr with the key reported unknown.
    const KeyRow *row(const toml::key &key, std::string_view table);

    // A whole number in the row's range; wrong types and out-of-range values are reported at the
    // value.
    template <typename T> void number(const toml::node &node, const KeyRow &row, T *out) {
        if (const auto v = checkedNumber(node, row))
            *out = T(*v);
    }

    // One of the serial rates, else reported with the rates offered.
    void rate(const toml::node &node, const KeyRow &row, int *out);

    bool string(const toml::node &node, const KeyRow &row, QString *out);

    // A string naming a file; *where, when given, is set to the value's node when it does.
    void path(const toml::node &node, const KeyRow &row, QString *out, const toml::node **where);

    const toml::table *table(const toml::node &node, const KeyRow &row);

private:
    std::optional<qint64> checkedNumber(const toml::node &node, const KeyRow &row);
};

} // namespace config
