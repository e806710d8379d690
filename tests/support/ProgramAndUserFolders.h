#pragma once
// The two places comm.set may go, under one temporary folder: the program's folder
// (<base>/program, made) and the user's configuration folder (XDG_CONFIG_HOME pointed at
// <base>/config, not made). Run as user nobody (tests/faults/ChildRun.h), a folder made read-only
// stops the program as it stops an operator. When destroyed it gives the program's folder its
// permissions back, so the temporary folder can be removed, and puts XDG_CONFIG_HOME back.
#include <QByteArray>
#include <QFileDevice>
#include <QString>
#include <QTemporaryDir>

class ProgramAndUserFolders {
public:
    // Read and enter, for everyone; nobody may add or remove an entry.
    static constexpr QFileDevice::Permissions kReadOnlyDir{
        QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup |
        QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther};

    ProgramAndUserFolders();
    ~ProgramAndUserFolders();
    ProgramAndUserFolders(const ProgramAndUserFolders &) = delete;
    ProgramAndUserFolders &operator=(const ProgramAndUserFolders &) = delete;

    bool isValid() const { return m_valid; }
    QString filePath(const QString &name) const { return m_base.filePath(name); }
    QString programDir() const { return filePath(QStringLiteral("program")); }
    QString configHome() const { return filePath(QStringLiteral("config")); }
    QString userDir() const { return configHome() + QStringLiteral("/qx7305t-tool"); }
    QString userCommSet() const { return userDir() + QStringLiteral("/comm.set"); }

    // The program's folder read-only (kReadOnlyDir) until this is destroyed.
    bool protectProgramDir();

private:
    QTemporaryDir m_base;
    bool m_valid = false;
    QByteArray m_oldConfigHome;
    bool m_hadConfigHome = false;
    bool m_protected = false;
    QFileDevice::Permissions m_programDirPermissions;
};
