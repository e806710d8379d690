/*
 * Builds the status page's live state from the config's sensors, line and broker, puts the site
 * over it and serves it, with the server's handler calling the site's answer. seedFrom starts one
 * background thread that reads the store's last day through a read-only connection and feeds each
 * configured sensor's readings into the live state. stop raises a flag that the row callback
 * checks, so the reading ends early, then joins the thread and stops the server. The destructor
 * calls stop, so the thread never outlives the members it uses.
 */
#include "service/MonitorHttp.h"

#include "config/HttpListen.h"
#include "config/StoreCapacity.h"
#include "line/LineAddress.h"
#include "store/ReadingStore.h"

#include "generated/Version.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <algorithm>

namespace service {

namespace {

std::vector<status::SensorIdentity> sensorsOf(const config::MonitorConfig &c) {
    std::vector<status::SensorIdentity> out;
    for (const config::SensorConfig &s : c.sensors)
        out.push_back({s.name, s.address});
    return out;
}

status::LineSnapshot lineOf(const config::MonitorConfig &c) {
    status::LineSnapshot line;
    line.port = c.line.port;
    line.gateway = ::line::looksLikeGateway(c.line.port);
    return line;
}

status::BrokerSnapshot brokerOf(const config::MonitorConfig &c) {
    status::BrokerSnapshot broker;
    broker.configured = c.mqtt.has_value();
    if (c.mqtt)
        broker.broker = config::brokerText(*c.mqtt); // scheme, host and port only
    return broker;
}

http::SiteSettings siteSettings(const config::MonitorConfig &c, std::function<bool()> loopRunning) {
    http::SiteSettings s;
    s.storePath = c.store.path;
    // The smaller of the two is shown; for example, storeDays 20 and keepDays 30 give 20.
    s.storeDays = std::min<double>(config::storeDays(c), c.store.keepDays);
    s.version = QStringLiteral(QX_VERSION);
    s.loopRunning = std::move(loopRunning);
    return s;
}

} // namespace

// Declaration order matters here: m_site is built over m_live, and the server's handler reaches
// m_site through this.
MonitorHttp::MonitorHttp(const config::MonitorConfig &config, std::function<bool()> loopRunning)
    : m_config(config), m_live(sensorsOf(config), lineOf(config), brokerOf(config),
                               QDateTime::currentMSecsSinceEpoch()),
      m_site(m_live, siteSettings(config, std::move(loopRunning))),
      m_server([this](const http::Request &r) { return m_site.answer(r); }) {}

MonitorHttp::~MonitorHttp() {
    stop();
}

void MonitorHttp::seedFrom(const QString &storePath, qint64 nowMs,
                           std::function<void(const QString &)> log) {
    m_seeder = std::thread([this, storePath, nowMs, log = std::move(log)] {
        QElapsedTimer clock;
        clock.start();
        QString error;
        const auto connection =
            store::ReadingStore::open(storePath, store::ReadingStore::Mode::ReadOnly, &error);
        qint64 readings = 0;
        // A day of a full store is millions of rows: each sensor's place found by hash.
        QHash<QString, std::size_t> places;
        // A sensor name given twice keeps its last index, since insert replaces the earlier value.
        for (std::size_t k = 0; k < m_config.sensors.size(); ++k)
            places.insert(m_config.sensors[k].name, k);
        const bool read =
            connection &&
            connection->forEachRow(
                [&](const store::StoredReading &row) {
                    const auto k = places.constFind(row.sensor);
                    // Rows without a record, or from a sensor not in the config, are skipped.
                    if (row.record && k != places.constEnd()) {
                        m_live.seed(*k, {row.timeMs, row.record->phHundredths,
                                         row.record->temperatureHundredths, row.clockSuspect});
                        ++readings;
                    }
                    // Returning false ends forEachRow early once stop is asked.
                    return !m_stopSeeding;
                },
                {}, nowMs - status::DayRollup::kSpanMs, nowMs);
        // A stopped seeding logs nothing, even when the read failed.
        if (m_stopSeeding)
            return;
        if (!read)
            log(QStringLiteral("status page: cannot read the store's last day: %1")
                    .arg(connection ? connection->lastError() : error));
        else
            log(QStringLiteral("status page: the store's last day read (%1 readings in %2 s)")
                    .arg(readings)
                    .arg(double(clock.elapsed()) / 1000.0, 0, 'f', 1));
    });
}

bool MonitorHttp::start(QString *error) {
    return m_server.start(m_config.http->host, m_config.http->port, error);
}

void MonitorHttp::stop() {
    // The flag is raised before the join, so a read in progress returns at its next row.
    m_stopSeeding = true;
    if (m_seeder.joinable())
        m_seeder.join();
    m_server.stop();
}

QString MonitorHttp::url() const {
    // The port shown is the one the server reports, not the configured one.
    config::HttpConfig shown = *m_config.http;
    shown.port = m_server.port();
    return QStringLiteral("http://%1/").arg(config::listenText(shown));
}

} // namespace service
