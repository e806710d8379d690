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

// A folder by its real path, so that /bin and /usr/bin (merged /usr), or a link to a folder,
// compare equal; a folder that does not exist keeps its cleaned path.
QString realFolder(const QString &dir) {
    const QString canonical = QFileInfo(dir).canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(QDir(dir).absolutePath()) : canonical;
}
} // namespace

bool programIsInstalled(const QString &programDir) {
    if (programDir.isEmpty())
        return false;
    const QString dir = realFolder(programDir);
#ifndef Q_OS_WIN
    // Whoever may write these (root, through sudo) must not leave a comm.set for everyone.
    static const char *const systemFolders[] = {
        "/bin", "/sbin", "/usr/bin", "/usr/sbin", "/usr/games",
        "/usr/local/bin", "/usr/local/sbin", "/usr/local/games",
    };
    for (const char *folder : systemFolders) {
        if (dir == realFolder(QString::fromLatin1(folder)))
            return true;
    }
#endif
    // Placed by the install rules only, so a build or a copied folder never has it.
    const QString marker = installMarkerPath(dir);
    return !marker.isEmpty() && QFileInfo(marker).isFile();
}

QString installMarkerPath(const QString &programDir) {
#ifdef QX_INSTALL_MARKER
    return QDir::cleanPath(QDir(programDir).filePath(QStringLiteral(QX_INSTALL_MARKER)));
#else
    Q_UNUSED(programDir);
    return QString();
#endif
}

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
    : SettingsFolder(programDir, userConfigDir(), systemConfigDirs()) {}

SettingsFolder::SettingsFolder(const QString &programDir, const QString &userDir,
                               const QStringList &systemDirs)
    : m_programDir(programDir), m_userDir(userDir), m_systemDirs(systemDirs),
      m_installed(programIsInstalled(programDir)) {}

QString SettingsFolder::userConfigDir() {
    // AppConfigLocation is GenericConfigLocation plus the application's name (there is no
    // organisation name); naming the folder here keeps it whatever the asking program is called.
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return base.isEmpty() ? QString() : QDir(base).filePath(kPackageName);
}

QStringList SettingsFolder::systemConfigDirs() {
    // The first location is the user's own (XDG_CONFIG_HOME); the rest are XDG_CONFIG_DIRS.
    QStringList dirs = QStandardPaths::standardLocations(QStandardPaths::GenericConfigLocation);
    const QString user = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    dirs.removeAll(user);
    for (QString &dir : dirs)
        dir = QDir(dir).filePath(kPackageName);
    return dirs;
}

bool SettingsFolder::besideProgram() const {
    if (m_installed)
        return false;
    if (folderTakesNewFiles(m_programDir))
        return true;
    const QFileInfo file(QDir(m_programDir).filePath(kFileName));
    return file.isFile() && file.isWritable();
}

QString SettingsFolder::savePath() const {
    if (m_installed)
        return m_userDir.isEmpty() ? QString() : QDir(m_userDir).filePath(kFileName);
    // Without a user folder (no home) the program's folder is all there is; the save then says
    // why it failed.
    const QString folder = besideProgram() || m_userDir.isEmpty() ? m_programDir : m_userDir;
    return QDir(folder).filePath(kFileName);
}

QString SettingsFolder::prepareSavePath(SaveFailure *failure) const {
    const QString path = savePath();
    if (path.isEmpty()) {
        *failure = SaveFailure::CannotWrite;
        return QString();
    }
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
    if (!saved.isEmpty() && QFileInfo::exists(saved))
        return saved;
    if (!m_installed)
        return QDir(m_programDir).filePath(kFileName);
    for (const QString &dir : m_systemDirs) {
        const QString fallback = QDir(dir).filePath(kFileName);
        if (QFileInfo::exists(fallback))
            return fallback;
    }
    // None anywhere: start-up takes the missing user's file as the defaults.
    return saved;
}

QStringList SettingsFolder::portLinkDirs() const {
    QStringList dirs;
    if (!m_installed)
        dirs << m_programDir;
    if (!m_userDir.isEmpty() && m_userDir != m_programDir)
        dirs << m_userDir;
    if (m_installed)
        dirs << m_systemDirs;
    return dirs;
}
