#pragma once
// The monitor's readings to its MQTT broker, in a thread of their own: the broker session (made
// there by the factory the owner gives), a second connection to the store (it marks rows
// published) and the publisher live in a QThread running an event loop, so a serial exchange that
// blocks the polling thread for seconds never delays the session's keep-alive. The polling loop's
// calls (its observer) reach that thread as queued calls; nothing of the publishing runs in the
// polling thread. The stored readings are handed over as copies of their rows, gathered for
// kHandOverMs: a reading that comes after a quiet spell wakes the thread and goes at once, the ones
// that follow within kHandOverMs go together when it ends, so a busy line wakes the thread a few
// times a second instead of at every reading (and the broker's acknowledgements come in bursts
// too). At most kMaxHanded wait; past that they are let go and read back from the store. A change
// of a sensor's availability takes the readings gathered before it along first, so the broker gets
// them in the order they happened. The publisher's own timers (the mark, the pace, the retries)
// live there with it. A store made anew by the keeper reaches the thread the same way as the
// readings, in its place among them: the connection follows (the old one let go, the new store
// opened) before the publisher gets a reading of the new store, and the polling thread never
// waits for it.
#include "config/MonitorConfig.h"
#include "monitor/PollingLoop.h"
#include "service/BrokerSession.h"
#include "store/StoreKeeper.h"

#include <QString>
#include <functional>
#include <memory>

namespace service {

class MonitorPublishing : public monitor::LoopObserver, public store::KeeperObserver {
public:
    // log must be safe to call from two threads at once.
    MonitorPublishing(const config::MonitorConfig &config, SessionFactory session,
                      std::function<void(const QString &)> log);
    ~MonitorPublishing() override;
    MonitorPublishing(const MonitorPublishing &) = delete;
    MonitorPublishing &operator=(const MonitorPublishing &) = delete;

    // Opens the store's second connection and starts connecting; false with *error set when the
    // store cannot be opened.
    bool start(QString *error);
    // After the polling stopped: waits up to kDrainMs for the readings in flight to be
    // acknowledged (so a restart does not send them again), publishes <prefix>/status "offline"
    // (retained), disconnects cleanly and ends the thread. Nothing in it waits on the broker or
    // the resolver beyond kDrainMs: a host lookup still running is left to end by itself.
    void stop();

    // With the polling's own stop, well within the 2 s a stop may take.
    static constexpr int kDrainMs = 1000;
    static constexpr int kHandOverMs = 200;
    static constexpr int kMaxHanded = 1000;

    // Called by the polling thread.
    void readingStored(const store::StoredReading &row) override;
    void availabilityChanged(const QString &sensor, bool online) override;
    void unpublishedPruned(qint64 count) override;
    bool storeFoundCorrupt() const override;
    void storeRenewed() override;

private:
    struct Worker;
    std::unique_ptr<Worker> m_worker;
};

} // namespace service
