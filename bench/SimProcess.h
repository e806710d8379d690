#pragma once
// The virtual sensor as a child process, for as long as this object lives. With frame logging on,
// its log counts what it really received and sent, independently of the master being measured.
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

class SimProcess {
public:
    struct FrameCounts {
        int requests = 0;     // frames answered or ignored ("rx")
        int replies = 0;      // replies put on the line ("tx")
        QString firstRequest; // hex text of the first request, to compare masters by
    };

    SimProcess() = default;
    ~SimProcess();
    SimProcess(const SimProcess &) = delete;
    SimProcess &operator=(const SimProcess &) = delete;

    // Starts program with options; false (and error set) when it did not report ready.
    bool start(const QString &program, const QStringList &options, bool logFrames, QString *error);
    // The pseudo-terminal the sensor serves, as it printed it.
    QString device() const { return m_device; }
    FrameCounts frameCounts() const;
    void stop();

private:
    QProcess m_process;
    QTemporaryDir m_logDir;
    QString m_device;
};
