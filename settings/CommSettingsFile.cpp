#include "settings/CommSettingsFile.h"

#include "settings/FileRewrite.h"
#include "settings/SettingsFolder.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <cerrno>
#include <limits>

namespace {

// The file is one short line; anything longer is not a settings file.
constexpr qint64 kMaxContent = 64;

bool toInt16(const QByteArray &field, std::int16_t *out) {
    // toInt() stops reading at a NUL byte and would take "4\0junk" for 4.
    if (field.contains('\0'))
        return false;
    bool ok = false;
    const int value = field.trimmed().toInt(&ok, 10);
    if (!ok || value < std::numeric_limits<std::int16_t>::min() ||
        value > std::numeric_limits<std::int16_t>::max())
        return false;
    *out = std::int16_t(value);
    return true;
}

// QSaveFile refuses a folder and a read-only comm.set itself, before any system call fails.
SaveFailure openFailure(const QString &path, int error) {
    const QFileInfo existing(path);
    if (existing.isDir())
        return SaveFailure::CannotWrite;
    if (existing.exists() && !existing.isWritable())
        return SaveFailure::NoPermission;
    return saveFailureFromErrno(error);
}

} // namespace

CommSettings parseCommSettings(const QByteArray &content) {
    const QList<QByteArray> fields = content.trimmed().split(',');
    CommSettings parsed;
    if (fields.size() != 2 || !toInt16(fields[0], &parsed.port) ||
        !toInt16(fields[1], &parsed.rate))
        return CommSettings{};
    // No port speaks a negative rate; opening the stored port at another rate would mislead.
    if (parsed.rate < 0)
        return CommSettings{};
    return parsed;
}

CommSettings readCommSettings(const QString &path) {
    // Only a regular file holds settings. Opening a FIFO would wait for a writer before the
    // window appears, and a device may never end; a link is followed to what it names. (A file
    // swapped for a FIFO between this check and the open is left to whoever swaps it.)
    if (!QFileInfo(path).isFile())
        return CommSettings{};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return CommSettings{};
    const QByteArray content = file.read(kMaxContent + 1);
    if (content.size() > kMaxContent)
        return CommSettings{};
    return parseCommSettings(content);
}

bool writeCommSettings(const QString &path, const CommSettings &settings, SaveFailure *failure) {
    const QByteArray line =
        QByteArray::number(settings.port) + ',' + QByteArray::number(settings.rate) + "\r\n";
    *failure = SaveFailure::None;
    // A save replaces a regular file, or a link's regular target (a link someone made on
    // purpose stays); never a FIFO, a device or a folder, and never through a link to one.
    const QFileInfo existing(path);
    if (existing.exists() && !existing.isFile()) {
        *failure = SaveFailure::CannotWrite;
        return false;
    }
    // A folder that takes no new file cannot hold QSaveFile's temporary file; a writable
    // comm.set there is rewritten through itself.
    if (!folderTakesNewFiles(QFileInfo(path).absolutePath()))
        return rewriteInPlace(path, line, failure);
    // QSaveFile reports only Qt's English text; errno still holds the system's reason right after
    // the failing call.
    QSaveFile file(path);
    // Never fall back to writing the old file in place: an interrupted save must leave it whole.
    file.setDirectWriteFallback(false);
    errno = 0;
    if (!file.open(QIODevice::WriteOnly)) {
        *failure = openFailure(path, errno);
        return false;
    }
    // QSaveFile::commit() can report success on a full disk, so check every step before it.
    if (file.write(line) != line.size() || !file.flush()) {
        *failure = saveFailureFromErrno(errno);
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        *failure = saveFailureFromErrno(errno);
        return false;
    }
    return true;
}
