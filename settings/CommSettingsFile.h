#pragma once
// comm.set beside the program: one ASCII line "<port>,<rate>" CR LF, e.g. "4,9600\r\n".
#include "settings/SaveFailure.h"

#include <QByteArray>
#include <QString>
#include <cstdint>

struct CommSettings {
    std::int16_t port = 0;
    std::int16_t rate = 0;
};

// The two numbers of a comm.set content. Anything but two decimal integers of 16 bits separated
// by a comma (blanks and a line end around them allowed), or a negative rate, reads as 0,0:
// rate 9600, no port.
CommSettings parseCommSettings(const QByteArray &content);

// Reads comm.set; a missing, unreadable or malformed file gives 0,0, and so does anything but a
// regular file (a FIFO, a device, a folder), also through a link.
CommSettings readCommSettings(const QString &path);

// Replaces comm.set atomically: on any failure the previous file stays whole and false is
// returned with the kind of failure in *failure. In a folder that takes no new file, an existing
// writable comm.set is rewritten in place instead (see settings/FileRewrite.h). A link is
// followed to a regular file only: a comm.set that is, or links to, anything else is refused
// (CannotWrite) and left as it is.
bool writeCommSettings(const QString &path, const CommSettings &settings, SaveFailure *failure);
