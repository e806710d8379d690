#pragma once
// Where comm.set is read and saved, and where the ports/COMn links are looked up.
//
// A program in a folder of its own that it may write (a build, an unpacked ZIP) keeps comm.set
// beside itself. One that may not write there keeps comm.set in the user's configuration folder,
// and the comm.set beside the program, if any, serves as the default until the first save there.
//
// An installed program never touches its own folder: run by root from /usr/bin it could write
// there, and the file would become every user's default. It keeps comm.set and ports/ in the
// user's configuration folder, and reads the system-wide default (/etc/xdg/qx7305t-tool/comm.set)
// until the user's first save. A program counts as installed when its folder is one of the
// system's program folders (/usr/bin, /usr/local/bin, ...), or when the install rules put their
// marker beside it (<prefix>/share/qx7305t-tool/installed seen from <prefix>/bin), as they do for
// the package and for `cmake --install` into any prefix.
#include "settings/SaveFailure.h"

#include <QString>
#include <QStringList>

class SettingsFolder {
public:
    // The program in programDir with the configuration folders of this system.
    explicit SettingsFolder(const QString &programDir);
    // systemDirs: folders holding the system-wide comm.set and ports/, most important first.
    SettingsFolder(const QString &programDir, const QString &userDir,
                   const QStringList &systemDirs = {});

    // The user's configuration folder for the package, e.g. ~/.config/qx7305t-tool on Linux:
    // QStandardPaths' AppConfigLocation of the window program, whichever program asks, so that
    // every program of the package shares one comm.set.
    static QString userConfigDir();
    // The package's folder in each system configuration folder (XDG_CONFIG_DIRS, by default
    // /etc/xdg/qx7305t-tool); read only, never written.
    static QStringList systemConfigDirs();

    QString programDir() const { return m_programDir; }
    QString userDir() const { return m_userDir; }

    // True when the program is installed (see above): its folder is then left alone.
    bool installed() const { return m_installed; }
    // True when comm.set can be written beside the program: it is not installed, and the folder
    // lets a new file be made, or comm.set exists there and is writable (a save then rewrites it
    // in place).
    bool besideProgram() const;
    // The comm.set a save writes; its folder may not exist yet (see prepareSavePath()). Empty
    // when an installed program has no user's folder.
    QString savePath() const;
    // savePath() once its folder exists; empty, with the kind of failure in *failure, when the
    // folder cannot be made.
    QString prepareSavePath(SaveFailure *failure) const;
    // The comm.set that start-up reads: the one a save writes when it exists; else the default,
    // which is the one beside a program that is not installed, or the first system-wide one of
    // an installed program.
    QString readPath() const;
    // The folders that may hold ports/COMn links, in the order they are looked up.
    QStringList portLinkDirs() const;

private:
    QString m_programDir;
    QString m_userDir;
    QStringList m_systemDirs;
    bool m_installed = false;
};

// True when the program in programDir is installed: programDir is a system program folder, or
// the install rules' marker is found from it.
bool programIsInstalled(const QString &programDir);
// Where the install rules' marker is for a program in programDir, e.g.
// /usr/share/qx7305t-tool/installed for /usr/bin; empty where the install rules place none (a
// Windows folder of its own).
QString installMarkerPath(const QString &programDir);

// True when dir exists and lets this user make a new file in it.
bool folderTakesNewFiles(const QString &dir);
