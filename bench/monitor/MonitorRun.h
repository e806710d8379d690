#pragma once
// The monitor as a service runs it: a config in a folder of its own, the store beside it, the
// log (stderr) in a file; the store opened read-only beside it.
#include "bench/ChildProcess.h"
#include "bench/monitor/MonitorBench.h"
#include "store/ReadingStore.h"

#include <QFile>
#include <QTemporaryDir>
#include <csignal>
#include <memory>
#include <sys/wait.h>

namespace monitorbench {

class MonitorRun {
public:
    bool start(const QString &cli, const QString &port, int baud, const QList<Station> &stations,
               int maxMb, QString *error, const QString &extraConfig = {}) {
        if (!m_dir.isValid()) {
            *error = QStringLiteral("no temporary folder");
            return false;
        }
        // A gateway sets the serial rate itself: baud 0 leaves the key out, as a TCP line needs.
        const QString baudLine = baud > 0 ? QStringLiteral("baud = %1\n").arg(baud) : QString();
        QByteArray text = QStringLiteral("[line]\nport = \"%1\"\n%2\n[store]\npath = "
                                         "\"%3\"\nmax_mb = %4\n")
                              .arg(port, baudLine, storePath())
                              .arg(maxMb)
                              .toUtf8() +
                          extraConfig.toUtf8();
        for (const Station &s : stations)
            text += QStringLiteral("\n[[sensor]]\nname = \"%1\"\naddress = %2\ninterval_ms = %3\n")
                        .arg(sensorName(s.address))
                        .arg(s.address)
                        .arg(s.intervalMs)
                        .toUtf8();
        const QString config = m_dir.filePath(QStringLiteral("line.toml"));
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size()) {
            *error = config + QStringLiteral(": ") + file.errorString();
            return false;
        }
        file.close();
        if (!m_child.start(cli, {QStringLiteral("monitor"), QStringLiteral("--config"), config},
                           m_dir.filePath(QStringLiteral("stdout")), error, logPath()))
            return false;
        return waitForRows(1, 15000, error);
    }

    // Polls the store until it holds rows, or timeoutMs passed (then says what the log says).
    bool waitForRows(int atLeast, int timeoutMs, QString *error) {
        const qint64 until = wallMs() + timeoutMs;
        while (wallMs() < until) {
            if (!m_store)
                m_store = store::ReadingStore::open(
                    storePath(), store::ReadingStore::Mode::ReadOnly, nullptr);
            if (m_store && int(m_store->rows().size()) >= atLeast)
                return true;
            if (!m_child.running())
                break;
            sleepMs(100);
        }
        *error = QStringLiteral("no readings stored%1; the monitor's log:\n%2")
                     .arg(m_child.running() ? QStringLiteral(" within %1 ms").arg(timeoutMs)
                                            : QStringLiteral(": it ended"))
                     .arg(log());
        return false;
    }

    // The store opened read-only beside the running monitor (after start()).
    store::ReadingStore *store() { return m_store.get(); }

    // SIGTERM, as systemd stops it; true when it ended with exit code 0.
    bool stop(QString *error) {
        m_child.signal(SIGTERM);
        rusage usage{};
        int status = 0;
        if (!m_child.wait(10000, &usage, &status)) {
            *error = QStringLiteral("the monitor did not end within 10 s of SIGTERM");
            return false;
        }
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            *error = QStringLiteral("the monitor ended with status %1; its log:\n%2")
                         .arg(status)
                         .arg(log());
            return false;
        }
        return true;
    }

    long pid() const { return m_child.pid(); }
    QString storePath() const { return m_dir.filePath(QStringLiteral("line.sqlite")); }
    QString logPath() const { return m_dir.filePath(QStringLiteral("monitor.log")); }
    QString log() const {
        QFile file(logPath());
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

private:
    QTemporaryDir m_dir;
    ChildProcess m_child;
    std::unique_ptr<store::ReadingStore> m_store;
};

} // namespace monitorbench
