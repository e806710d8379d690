#pragma once
// A throw-away program directory for a window under measurement: comm.set picks COM4 at
// 19200 baud, and ports/COM4 points at the virtual sensor, so the window opens it at start-up.
#include <QString>
#include <QTemporaryDir>

class BenchProgramDir {
public:
    explicit BenchProgramDir(const QString &device);
    bool isValid() const { return m_valid; }
    QString path() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
    bool m_valid = false;
};
