#pragma once
// Rewriting a file through itself, for a folder that lets the file be written but no new file
// be made there (an installed program's folder with a writable comm.set), where a replace by a
// temporary file and a rename is impossible.
#include "settings/SaveFailure.h"

#include <QByteArray>
#include <QString>

// Replaces the whole content of the existing file at path. Every write and the flush are
// checked; on a refusal (a full disk) the previous content is written back and false returned
// with the kind of failure in *failure. What this gives up against a replace by rename: a crash or power
// cut in the middle of the few bytes' write can leave old and new bytes mixed.
bool rewriteInPlace(const QString &path, const QByteArray &content, SaveFailure *failure);
