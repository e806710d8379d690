#pragma once
// The monitor's pages: GET (and HEAD) /, /metrics, /api/readings and /healthz; any other path
// is 404, any other method 405 with Allow. What it shows comes from the live state's snapshot and
// the store's own read-only connections: nothing from the config but the line's port, the
// sensors' names and addresses and the broker's address (no login, password or credential path).
#include "http/Exchange.h"
#include "status/LiveStatus.h"

#include <QString>
#include <QtGlobal>
#include <functional>

namespace http {

struct SiteSettings {
    QString storePath;
    double storeDays = 0; // the days the store holds at the sensors' rates
    QString version;
    std::function<bool()> loopRunning; // /healthz: 200 while true
    std::function<qint64()> utcMs;     // empty: the system's clock
};

class Site {
public:
    Site(const status::LiveStatus &live, SiteSettings settings);

    Response answer(const Request &request) const;

private:
    qint64 now() const;

    const status::LiveStatus &m_live;
    SiteSettings m_settings;
};

} // namespace http
