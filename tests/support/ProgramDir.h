#pragma once
// A throw-away program directory. linkPort(n, device) makes ports/COMn point at device, which is
// how COMn finds its device off Windows (see serial/PortNaming.h).
#include <QString>
#include <QTemporaryDir>

class ProgramDirFixture {
public:
    bool isValid() const { return m_dir.isValid(); }
    QString path() const { return m_dir.path(); }
    // Replaces any earlier link for n; false when the link could not be made.
    bool linkPort(int n, const QString &devicePath);

private:
    QTemporaryDir m_dir;
};
