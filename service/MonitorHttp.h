#pragma once
// The running monitor's HTTP side, when the config has [http] listen: the live state the polling
// and the publishing feed, seeded from the store's last day at the start (the page never reads
// a whole store), and the server over it. The seeding reads in a thread of its own through a
// read-only connection: a full store's day takes seconds, and the polling does not wait for it.
#include "config/MonitorConfig.h"
#include "http/HttpServer.h"
#include "http/Site.h"
#include "status/LiveStatus.h"

#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace service {

class MonitorHttp {
public:
    // loopRunning answers /healthz; it is asked from the server's threads.
    MonitorHttp(const config::MonitorConfig &config, std::function<bool()> loopRunning);
    ~MonitorHttp();

    status::LiveStatus &live() { return m_live; }

    // Starts reading each sensor's readings of the day before nowMs into the charts and its
    // last reading; the readings after nowMs come from the loop. log (called from the reading
    // thread) gets one line when it is done or cannot be done.
    void seedFrom(const QString &storePath, qint64 nowMs, std::function<void(const QString &)> log);
    // Listens on the config's address; false with *error set when it cannot.
    bool start(QString *error);
    void stop();
    // "http://127.0.0.1:8080/" as the log names it.
    QString url() const;

private:
    const config::MonitorConfig &m_config;
    status::LiveStatus m_live;
    http::Site m_site;
    http::HttpServer m_server;
    std::atomic<bool> m_stopSeeding{false};
    std::thread m_seeder;
};

} // namespace service
