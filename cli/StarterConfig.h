#pragma once
// The monitoring config that scan --write-config writes: the example config's text, with the line
// the sensors answered on and one [[sensor]] per address found in place of the example's, and
// every other key commented out at its default, so a user edits a file that already passes
// monitor --check and explains every key.
#include <QList>
#include <QString>

namespace cli {

// The example config (packaging/examples/line1.toml), built into the program.
QString exampleConfigText();

// The config's text. port is written as given (a /dev/serial/by-id link stays a link).
QString starterConfigText(const QString &port, int baud, const QList<int> &addresses);

// A link in byIdFolder (/dev/serial/by-id) leading to the same device as `device`, which a
// replugged adapter keeps, else name.
QString stablePortName(const QString &name, const QString &device, const QString &byIdFolder);

} // namespace cli
