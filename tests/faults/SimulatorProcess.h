#pragma once
// A virtual sensor the test starts itself, e.g. one that comes back on the link of a sensor that
// vanished. Stopped with SIGTERM when destroyed.
#include <QProcess>
#include <QString>
#include <QStringList>

class SimulatorProcess {
public:
    SimulatorProcess() = default;
    ~SimulatorProcess();
    SimulatorProcess(const SimulatorProcess &) = delete;
    SimulatorProcess &operator=(const SimulatorProcess &) = delete;

    // Serves on a pseudo-terminal linked at link; true once the simulator printed its ready line.
    bool start(const QString &link, const QStringList &options = {}, int timeoutMs = 5000);
    QString errorString() const { return m_error; }

private:
    QProcess m_process;
    QString m_error;
};
