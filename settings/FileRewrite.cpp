#include "settings/FileRewrite.h"

#include <QFile>
#include <cerrno>

bool rewriteInPlace(const QString &path, const QByteArray &content, SaveFailure *failure) {
    QFile file(path);
    errno = 0;
    // Without Truncate: the old bytes stay until the new ones are known to be written.
    if (!file.open(QIODevice::ReadWrite | QIODevice::ExistingOnly)) {
        *failure = saveFailureFromErrno(errno);
        return false;
    }
    const QByteArray previous = file.readAll();
    if (file.seek(0) && file.write(content) == content.size() && file.flush() &&
        file.resize(content.size()))
        return true;
    *failure = saveFailureFromErrno(errno);
    // The old content fits the blocks the file already holds, so writing it back needs no room.
    if (file.seek(0) && file.write(previous) == previous.size() && file.flush())
        file.resize(previous.size());
    return false;
}
