#include "monitor/StateFolder.h"

#include <QDir>
#include <QFileInfo>

namespace monitor {

QString serviceConfigFolder(const QString &root) {
    return QDir::cleanPath(QDir(root).absoluteFilePath(QStringLiteral("etc/qx7305t-tool")));
}

QString serviceStateFolder(const QString &root) {
    return QDir::cleanPath(QDir(root).absoluteFilePath(QStringLiteral("var/lib/qx7305t-tool")));
}

StateFolder stateFolder(const QString &configPath, const StateFolderSources &sources) {
    const QByteArray first = sources.stateDirectory.split(':').first();
    if (!first.isEmpty())
        return {QString::fromLocal8Bit(first), false};
    // The folder as named, not as links resolve it: the unit names its config by this path.
    const QString configFolder = QDir::cleanPath(QFileInfo(configPath).absolutePath());
    if (!sources.writer && configFolder == serviceConfigFolder(sources.root))
        return {serviceStateFolder(sources.root), false};
    return {QDir(sources.userDataFolder).filePath(QStringLiteral("qx7305t-tool")), true};
}

} // namespace monitor
