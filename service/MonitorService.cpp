#include "service/MonitorService.h"

#include "line/LineFor.h"
#include "monitor/PollingLoop.h"
#include "monitor/ShownText.h"
#include "monitor/StoreSettings.h"
#include "service/LineText.h"
#include "service/LoopHeartbeat.h"
#include "service/MonitorHttp.h"
#include "service/MonitorPublishing.h"
#include "service/MosquittoBroker.h"
#include "service/ServiceLog.h"
#include "service/StatusFeed.h"
#include "service/SystemdNotifier.h"
#include "service/WatchedBroker.h"
#include "store/StoreKeeper.h"

#include "generated/BuiltDay.h"

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <memory>
#include <optional>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace service {

namespace {
// After connecting to a gateway, how long the monitor waits for a one-client gateway's refusal.
constexpr int kRefusalCheckMs = 200;
} // namespace

ServiceEnd runService(const config::MonitorConfig &c, const QByteArray &mqttPassword,
                      const ServiceHooks &hooks) {
#ifdef __GLIBC__
    // Every poll frees some hundred KiB at the top of the heap (SQLite's commit, the port's read
    // buffer) and takes it again at the next: glibc would give it back to the kernel each time
    // and fault it in again, a quarter of the monitor's CPU per reading. Up to 1 MiB stays.
    mallopt(M_TRIM_THRESHOLD, 1 << 20);
#endif
    const QString folder = QFileInfo(c.store.path).absolutePath();
    if (!QDir().mkpath(folder)) {
        printError(
            QStringLiteral("cannot make the store's folder %1").arg(monitor::shownText(folder)));
        return ServiceEnd::NotStarted;
    }
    QString error;
    monitor::SystemLoopClock clock;
    store::StoreKeeper keeper(monitor::storeSettingsOf(c), logLine,
                              [&clock] { return clock.utcMs(); });
    // Taken before the store, the port and the broker: a second monitor on this store touches
    // none of them.
    if (!keeper.lock(&error)) {
        printError(error);
        return ServiceEnd::NotStarted;
    }
    if (!keeper.open(&error)) {
        printError(monitor::shownText(
            QStringLiteral("cannot open the store %1: %2").arg(c.store.path, error)));
        return ServiceEnd::NotStarted;
    }
    QStringList sensors;
    for (const config::SensorConfig &s : c.sensors)
        sensors << QStringLiteral("%1 at address %2 every %3 ms")
                       .arg(s.name, QString::number(s.address), QString::number(s.intervalMs));
    logLine(QStringLiteral("monitoring %1 sensor(s) on %2 (%3), readings kept in %4")
                .arg(QString::number(c.sensors.size()), lineText(c.line),
                     sensors.join(QStringLiteral(", ")), c.store.path));
    SystemdNotifier systemd(NotifySettings::fromEnvironment());
    LoopHeartbeat heartbeat;
    // The loop and the line's waits look at the stop check at least every 100 ms while the loop
    // works: each look is a sign of life, and a loop that hangs stops giving them.
    const std::function<bool()> stopRequested = [&] {
        heartbeat.beat();
        systemd.petWatchdog();
        return hooks.stopRequested();
    };
    // A gateway that drops each new connection (it has its one client) is reported once, as a
    // busy port, instead of as a connection made and lost every second.
    const std::unique_ptr<line::Line> port =
        line::lineFor(c.line.port, {stopRequested, kRefusalCheckMs});
    monitor::PollingLoop loop(c, hooks.device, *port, keeper, clock, logLine, stopRequested);
    loop.setEarliestPlausibleMs(QDate::fromString(QStringLiteral(QX_BUILT_DAY), Qt::ISODate)
                                    .startOfDay(Qt::UTC)
                                    .toMSecsSinceEpoch());
    std::unique_ptr<MonitorHttp> http;
    if (c.http) {
        // /healthz: 200 while the loop beats, 503 before it runs, once it hangs and after it.
        http = std::make_unique<MonitorHttp>(c, [&heartbeat] { return heartbeat.running(); });
        if (!http->start(&error)) {
            printError(
                monitor::shownText(QStringLiteral("cannot serve the status page: %1").arg(error)));
            return ServiceEnd::NotStarted;
        }
        http->seedFrom(c.store.path, QDateTime::currentMSecsSinceEpoch(), logLine);
        logLine(QStringLiteral("status page and metrics on %1").arg(http->url()));
    }
    std::unique_ptr<MonitorPublishing> publishing;
    if (c.mqtt) {
        SessionFactory session =
            hooks.session ? hooks.session : mosquittoSessionFor(*c.mqtt, mqttPassword);
        if (http)
            session = watchedSession(std::move(session), http->live());
        publishing = std::make_unique<MonitorPublishing>(c, std::move(session), logLine);
        if (!publishing->start(&error)) {
            printError(
                monitor::shownText(QStringLiteral("cannot open the store %1 for publishing: %2")
                                       .arg(c.store.path, error)));
            return ServiceEnd::NotStarted;
        }
        logLine(QStringLiteral("publishing to %1 as %2 under %3")
                    .arg(config::brokerText(*c.mqtt), c.mqtt->clientId, c.mqtt->topicPrefix));
        loop.setObserver(publishing.get());
        keeper.setObserver(publishing.get());
    }
    std::optional<StatusFeed> feed;
    if (http)
        loop.setObserver(&feed.emplace(http->live(), publishing.get()));
    // Set up: a missing port is tried every second by the loop, as long as the service runs.
    systemd.ready();
    loop.run();
    heartbeat.ended();
    systemd.stopping();
    if (http)
        http->stop();
    if (publishing)
        publishing->stop();
    logLine(QStringLiteral("stopped by %1").arg(hooks.stopName()));
    return ServiceEnd::Stopped;
}

} // namespace service
