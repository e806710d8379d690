#include "service/CheckedStore.h"

#include "monitor/StoreAside.h"

#include <QDateTime>
#include <utility>
#include <vector>

namespace service {

// quick_check reads every page but skips matching the indexes against their tables, the bulk of a
// full integrity_check; a 540 MB store took 6 s with the file in the page cache, 25 s from the disk
// (on a busy 2-core machine).
std::unique_ptr<monitor::ReadingStore>
openCheckedStore(const config::MonitorConfig &c, const std::function<void(const QString &)> &log,
                 QString *error) {
    const QString &path = c.store.path;
    bool corrupt = false;
    auto store =
        monitor::ReadingStore::open(path, monitor::ReadingStore::Mode::ReadWrite, error, &corrupt);
    if (!store && !corrupt)
        return nullptr;
    QString damage = store ? store->quickCheck() : *error;
    if (store && damage == QLatin1String("ok"))
        return store;
    // What can still be read of the counters: the new store goes on from them.
    qint64 lastId = 0;
    std::vector<std::pair<QString, qint64>> lastSeqs;
    if (store) {
        lastId = store->lastId();
        for (const config::SensorConfig &s : c.sensors)
            lastSeqs.emplace_back(s.name, store->lastSeq(s.name));
        store->closeKeepingFiles();
    }
    store.reset();
    damage.replace(QLatin1Char('\n'), QStringLiteral("; "));
    if (damage.size() > 300)
        damage = damage.left(300) + QStringLiteral("...");
    const QString aside = monitor::keepStoreAside(path, QStringLiteral("damaged"),
                                                  QDateTime::currentMSecsSinceEpoch(), error);
    if (aside.isEmpty())
        return nullptr;
    log(QStringLiteral("store %1 is damaged (%2): kept aside as %3 for recovery; a new store "
                       "is made, and the readings still unsent in the old one stay there")
            .arg(path, damage, aside));
    store = monitor::ReadingStore::open(path, monitor::ReadingStore::Mode::ReadWrite, error);
    if (store) {
        store->raiseIdFloor(lastId);
        for (const auto &[sensor, seq] : lastSeqs)
            if (seq > 0)
                store->raiseLastSeq(sensor, seq);
    }
    return store;
}

} // namespace service
