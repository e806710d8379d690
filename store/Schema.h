#pragma once
// The store's tables, in one form: what a new store is made with, and what a store of an older
// form is brought to (in one transaction, its rows kept) when it is opened for writing. Opened
// read-only, an older store is read as it is (StoreReader knows its columns).
#include <QString>

struct sqlite3;

namespace store {

// 1: the first; 2 adds clock_suspect and id_floor.
constexpr int kSchemaVersion = 2;

// What a file's tables come to.
enum class SchemaForm {
    Empty,   // no table yet: a new store is made
    Older,   // a store of the first version, or of this one before its indexes
    Current, // nothing to do
    Foreign, // tables of something else, or of an unknown version: left untouched
};

// The form of the tables of a file whose user_version is version; Foreign with *failure set
// when the file cannot be read.
SchemaForm schemaForm(sqlite3 *db, int version, QString *failure);

// Makes the tables of an empty file, or brings an older store to the current form. False with
// *failure set (nothing changed).
bool makeCurrent(sqlite3 *db, SchemaForm form, int version, QString *failure);

} // namespace store
