#include "service/MonitorHttp.h"

#include "config/HttpListen.h"
#include "config/StoreCapacity.h"
#include "serial/LineAddress.h"
#include "store/ReadingStore.h"

#include "generated/Version.h"

#include <QDateTime>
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
    s.storeDays = std::min<double>(config::storeDays(c), c.store.keepDays);
    s.version = QStringLiteral(QX_VERSION);
    s.loopRunning = std::move(loopRunning);
    return s;
}

} // namespace

MonitorHttp::MonitorHttp(const config::MonitorConfig &config, std::function<bool()> loopRunning)
    : m_config(config), m_live(sensorsOf(config), lineOf(config), brokerOf(config),
                               QDateTime::currentMSecsSinceEpoch()),
      m_site(m_live, siteSettings(config, std::move(loopRunning))),
      m_server([this](const http::Request &r) { return m_site.answer(r); }) {}

MonitorHttp::~MonitorHttp() {
    stop();
}

void MonitorHttp::seedFrom(const QString &storePath, qint64 nowMs) {
    m_seeder = std::thread([this, storePath, nowMs] {
        QString error;
        const auto connection =
            store::ReadingStore::open(storePath, store::ReadingStore::Mode::ReadOnly, &error);
        if (connection)
            connection->forEachRow(
                [this](const store::StoredReading &row) {
                    if (row.record)
                        if (const auto k = m_live.indexOf(row.sensor))
                            m_live.seed(*k, {row.timeMs, row.record->phHundredths,
                                             row.record->temperatureHundredths, row.clockSuspect});
                    return !m_stopSeeding;
                },
                {}, nowMs - status::DayRollup::kSpanMs, nowMs);
    });
}

bool MonitorHttp::start(QString *error) {
    return m_server.start(m_config.http->host, m_config.http->port, error);
}

void MonitorHttp::stop() {
    m_stopSeeding = true;
    if (m_seeder.joinable())
        m_seeder.join();
    m_server.stop();
}

QString MonitorHttp::url() const {
    config::HttpConfig shown = *m_config.http;
    shown.port = m_server.port();
    return QStringLiteral("http://%1/").arg(config::listenText(shown));
}

} // namespace service
