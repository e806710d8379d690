#pragma once
// A store file the monitor can no longer write (damaged, or left behind when the store at the
// path was removed) is moved aside for recovery, never deleted or overwritten: the file and its
// -wal and -shm go to PATH.TAG-YYYYMMDDTHHMMSSZ (and its -wal, -shm), so SQLite opens the
// kept-aside copy with its own WAL. A name already taken gets ".2", ".3", ... after it.
#include <QString>
#include <QtGlobal>

namespace store {

// Moves those of path, path-wal and path-shm that exist; returns the name the main file got (or
// would have got, when only its -wal and -shm were left), empty with *error set on failure.
QString keepStoreAside(const QString &path, const QString &tag, qint64 utcMs, QString *error);

} // namespace store
