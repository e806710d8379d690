#pragma once
// Where comm.set is read and saved, and where the ports/COMn links are looked up.
//
// A program in a folder of its own that it may write keeps comm.set beside itself, as it always
// has. Installed where the user cannot write (/usr/bin, C:\Program Files), it keeps comm.set in
// the user's configuration folder instead, and the comm.set beside the program, if any, serves
// as the default until the first save there.
#include "settings/SaveFailure.h"

#include <QString>
#include <QStringList>

class SettingsFolder {
public:
    // The program in programDir with the user's configuration folder of this system.
    explicit SettingsFolder(const QString &programDir);
    SettingsFolder(const QString &programDir, const QString &userDir);

    // The user's configuration folder for the package, e.g. ~/.config/qx7305t-tool on Linux:
    // QStandardPaths' AppConfigLocation of the window program, whichever program asks, so that
    // every program of the package shares one comm.set.
    static QString userConfigDir();

    QString programDir() const { return m_programDir; }
    QString userDir() const { return m_userDir; }

    // True when comm.set can be written beside the program: the folder lets a new file be made,
    // or comm.set exists there and is writable (a save then rewrites it in place).
    bool besideProgram() const;
    // The comm.set a save writes; its folder may not exist yet (see prepareSavePath()).
    QString savePath() const;
    // savePath() once its folder exists; empty, with the kind of failure in *failure, when the
    // folder cannot be made.
    QString prepareSavePath(SaveFailure *failure) const;
    // The comm.set that start-up reads: the settings folder's, or the one beside the program
    // when the settings folder is the user's and holds none yet.
    QString readPath() const;
    // The folders that may hold ports/COMn links, in the order they are looked up.
    QStringList portLinkDirs() const;

private:
    QString m_programDir;
    QString m_userDir;
};

// True when dir exists and lets this user make a new file in it.
bool folderTakesNewFiles(const QString &dir);
