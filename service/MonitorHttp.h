#pragma once
// The running monitor's HTTP side, when the config has [http] listen: the live state the polling
// and the publishing feed, seeded from the store's last day at the start (the page never reads
// a whole store), and the server over it.
#include "config/MonitorConfig.h"
#include "http/HttpServer.h"
#include "http/Site.h"
#include "status/LiveStatus.h"
#include "store/ReadingStore.h"

#include <QString>
#include <functional>
#include <memory>

namespace service {

class MonitorHttp {
public:
    // loopRunning answers /healthz; it is asked from the server's threads.
    MonitorHttp(const config::MonitorConfig &config, std::function<bool()> loopRunning);
    ~MonitorHttp();

    status::LiveStatus &live() { return m_live; }

    // Each sensor's readings of the last day into the charts and its last reading.
    void seed(const store::ReadingStore &store, qint64 nowMs);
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
};

} // namespace service
