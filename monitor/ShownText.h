#pragma once
// User text (a port's or a file's name, a key, a sensor's name) as a message shows it: on one
// line, with nothing a terminal or a log reader acts on, so that a name cannot end a message,
// move the cursor or forge a line such as "FILE:LINE:COLUMN: ...".
#include <QString>

namespace monitor {

// Control characters (C0, DEL, C1), line and paragraph separators, the bidirectional overrides
// and lone surrogates as \uXXXX, the form TOML and JSON read back; everything else as it is.
// Shown text has nothing left to escape, so showing it again changes nothing.
QString shownText(const QString &text);

} // namespace monitor
