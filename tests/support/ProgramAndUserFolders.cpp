/*
 * Sets up the program and configuration folders and points XDG_CONFIG_HOME at the configuration
 * one; destruction restores the folder's permissions and the variable.
 */
#include "tests/support/ProgramAndUserFolders.h"

#include <QDir>
#include <QFile>

ProgramAndUserFolders::ProgramAndUserFolders()
    : m_oldConfigHome(qgetenv("XDG_CONFIG_HOME")),
      m_hadConfigHome(qEnvironmentVariableIsSet("XDG_CONFIG_HOME")) {
    m_valid = m_base.isValid() && QDir().mkdir(programDir());
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(configHome()));
}

ProgramAndUserFolders::~ProgramAndUserFolders() {
    if (m_protected)
        QFile::setPermissions(programDir(), m_programDirPermissions);
    if (m_hadConfigHome)
        qputenv("XDG_CONFIG_HOME", m_oldConfigHome);
    else
        qunsetenv("XDG_CONFIG_HOME");
}

bool ProgramAndUserFolders::protectProgramDir() {
    // Only the first call saves the permissions, so a second call does not save the read-only ones
    // for the destructor to restore.
    if (!m_protected)
        m_programDirPermissions = QFile::permissions(programDir());
    m_protected = true;
    return QFile::setPermissions(programDir(), kReadOnlyDir);
}
