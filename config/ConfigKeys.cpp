/*
 * Looks rows of kConfigKeys up by table and key name with a linear search, and gives a key's name
 * as a QString.
 */
#include "config/ConfigKeys.h"

namespace config {

const KeyRow *findKey(std::string_view table, std::string_view key) {
    for (const KeyRow &row : kConfigKeys)
        if (row.table == table && row.key == key)
            return &row;
    return nullptr;
}

QString keyName(Key id) {
    const std::string_view key = keyRow(id).key;
    return QString::fromLatin1(key.data(), qsizetype(key.size()));
}

} // namespace config
