#include "settings/FileRewrite.h"

#include <QFile>

bool rewriteInPlace(const QString &path, const QByteArray &content, QString *error) {
    QFile file(path);
    // Without Truncate: the old bytes stay until the new ones are known to be written.
    if (!file.open(QIODevice::ReadWrite | QIODevice::ExistingOnly)) {
        *error = file.errorString();
        return false;
    }
    const QByteArray previous = file.readAll();
    if (file.seek(0) && file.write(content) == content.size() && file.flush() &&
        file.resize(content.size()))
        return true;
    *error = file.errorString();
    // The old content fits the blocks the file already holds, so writing it back needs no room.
    if (file.seek(0) && file.write(previous) == previous.size() && file.flush())
        file.resize(previous.size());
    return false;
}
