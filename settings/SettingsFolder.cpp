#include "settings/SettingsFolder.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <cerrno>
#ifdef Q_OS_WIN
#include <QTemporaryFile>
#endif

namespace {
const QString kFileName = QStringLiteral("comm.set");
const QString kPackageName = QStringLiteral("qx7305t-tool");
} // namespace

bool folderTakesNewFiles(const QString &dir) {
    const QFileInfo info(dir);
    if (!info.isDir())
        return false;
#ifdef Q_OS_WIN
    // Windows keeps write access in the folder's access list, which QFileInfo does not read by
    // default; making a file is the one answer that holds.
    QTemporaryFile probe(QDir(dir).filePath(kFileName + QStringLiteral(".XXXXXX")));
    return probe.open();
#else
    // access(2): honours the user's permissions and a read-only mount.
    return info.isWritable();
#endif
}

SettingsFolder::SettingsFolder(const QString &programDir)
    : SettingsFolder(programDir, userConfigDir()) {}

SettingsFolder::SettingsFolder(const QString &programDir, const QString &userDir)
    : m_programDir(programDir), m_userDir(userDir) {}

QString SettingsFolder::userConfigDir() {
    // AppConfigLocation is GenericConfigLocation plus the application's name (there is no
    // organisation name); naming the folder here keeps it whatever the asking program is called.
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return base.isEmpty() ? QString() : QDir(base).filePath(kPackageName);
}

bool SettingsFolder::besideProgram() const {
    if (folderTakesNewFiles(m_programDir))
        return true;
    const QFileInfo file(QDir(m_programDir).filePath(kFileName));
    return file.isFile() && file.isWritable();
}

QString SettingsFolder::savePath() const {
    // Without a user folder (no home) the program's folder is all there is; the save then says
    // why it failed.
    const QString folder = besideProgram() || m_userDir.isEmpty() ? m_programDir : m_userDir;
    return QDir(folder).filePath(kFileName);
}

QString SettingsFolder::prepareSavePath(SaveFailure *failure) const {
    const QString path = savePath();
    const QString folder = QFileInfo(path).absolutePath();
    errno = 0;
    if (!QDir().mkpath(folder)) {
        *failure = saveFailureFromErrno(errno);
        return QString();
    }
    return path;
}

QString SettingsFolder::readPath() const {
    const QString saved = savePath();
    if (QFileInfo::exists(saved))
        return saved;
    return QDir(m_programDir).filePath(kFileName);
}

QStringList SettingsFolder::portLinkDirs() const {
    QStringList dirs{m_programDir};
    if (!m_userDir.isEmpty() && m_userDir != m_programDir)
        dirs << m_userDir;
    return dirs;
}
