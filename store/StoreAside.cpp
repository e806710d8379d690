/*
 * Moves a store's main file and its -wal and -shm together to one free name, built from the path,
 * a tag and the UTC time, so that the moved files keep matching names.
 */
#include "store/StoreAside.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

namespace store {

namespace {
const QStringList kParts{QString(), QStringLiteral("-wal"), QStringLiteral("-shm")};

bool anyExists(const QString &base) {
    for (const QString &part : kParts)
        if (QFileInfo::exists(base + part))
            return true;
    return false;
}
} // namespace

QString keepStoreAside(const QString &path, const QString &tag, qint64 utcMs, QString *error) {
    const QString stamp =
        QDateTime::fromMSecsSinceEpoch(utcMs, Qt::UTC).toString(QStringLiteral("yyyyMMddTHHmmssZ"));
    const QString base = QStringLiteral("%1.%2-%3").arg(path, tag, stamp);
    QString aside = base;
    // A name counts as taken when any of its three files exists. For example, when base-wal alone
    // is there, base.2 is tried next, then base.3.
    for (int n = 2; anyExists(aside); ++n)
        aside = QStringLiteral("%1.%2").arg(base).arg(n);
    for (const QString &part : kParts) {
        // A dangling link reports as not existing, so it is checked on its own and moved as well.
        if (!QFileInfo::exists(path + part) && !QFileInfo(path + part).isSymLink())
            continue;
        // rename() of the same folder: atomic, and never over a file (the name is free).
        if (!QFile::rename(path + part, aside + part)) {
            if (error)
                *error =
                    QStringLiteral("cannot move %1 aside to %2").arg(path + part, aside + part);
            return {};
        }
    }
    return aside;
}

} // namespace store
