/*
 * Runs the blocking system lookup on a detached thread, which writes its outcome into a shared
 * block under a mutex and signals when it is done. The methods read that block under the same
 * mutex, so the object may be destroyed while the thread still runs.
 */
#include "line/HostLookup.h"

#include <QHostInfo>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace line {

struct HostLookup::Outcome {
    mutable std::mutex mutex;
    mutable std::condition_variable ended;
    bool done = false;
    QList<QHostAddress> addresses;
    QString error;
};

HostLookup::HostLookup(const QString &host) : m_host(host), m_outcome(std::make_shared<Outcome>()) {
    m_started.start();
    // The thread captures its own shared pointer and a copy of host, and never touches this
    // object.
    std::thread([outcome = m_outcome, host] {
        const QHostInfo info = QHostInfo::fromName(host);
        const std::lock_guard<std::mutex> lock(outcome->mutex);
        outcome->addresses = info.addresses();
        outcome->error = info.error() == QHostInfo::NoError ? QString() : info.errorString();
        outcome->done = true;
        outcome->ended.notify_all();
    }).detach();
}

bool HostLookup::waitDone(int ms) const {
    std::unique_lock<std::mutex> lock(m_outcome->mutex);
    return m_outcome->ended.wait_for(lock, std::chrono::milliseconds(ms),
                                     [this] { return m_outcome->done; });
}

QList<QHostAddress> HostLookup::addresses() const {
    const std::lock_guard<std::mutex> lock(m_outcome->mutex);
    return m_outcome->addresses;
}

QString HostLookup::error() const {
    const std::lock_guard<std::mutex> lock(m_outcome->mutex);
    return m_outcome->error;
}

} // namespace line
