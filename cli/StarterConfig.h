#pragma once
// The monitoring config that scan --write-config writes: the line the sensors answered on and
// one [[sensor]] per address found, each key with a comment, the optional ones commented out
// with their defaults, so a user edits a file that already passes monitor --check.
#include <QList>
#include <QString>

namespace cli {

// The config's text. port is written as given (a /dev/serial/by-id link stays a link).
QString starterConfigText(const QString &port, int baud, const QList<int> &addresses);

// A link in byIdFolder (/dev/serial/by-id) leading to the same device as `device`, which a
// replugged adapter keeps, else name.
QString stablePortName(const QString &name, const QString &device, const QString &byIdFolder);

} // namespace cli
