#pragma once
// The running monitor: the store's keeper (its lock and checked opening), the polling loop in
// the calling thread over the configured line, the publishing in a thread of its own when the
// config has [mqtt], and the stop sequence: the polling ends, the readings in flight get their
// acknowledgements for a short while, the broker is told "offline", the store is let go.
// Under systemd ($NOTIFY_SOCKET) it says READY=1 once the store is open and the publishing
// started, pets the watchdog from the loop's stop checks, and says STOPPING=1 when the loop ends.
#include "config/MonitorConfig.h"
#include "service/BrokerSession.h"

#include <QByteArray>
#include <QString>
#include <functional>

namespace service {

struct ServiceHooks {
    std::function<QString()> device;     // the device the configured port leads to now
    std::function<bool()> stopRequested; // looked at by every wait of the loop and the line
    std::function<QString()> stopName;   // what asked for the stop, for the last log line
    SessionFactory session;              // the broker session; empty: libmosquitto's
};

enum class ServiceEnd {
    Stopped,    // told to stop: the service's normal end
    NotStarted, // the store's folder, its lock or the store could not be had (printed)
};

// Polls until hooks.stopRequested() says so.
ServiceEnd runService(const config::MonitorConfig &c, const QByteArray &mqttPassword,
                      const ServiceHooks &hooks);

} // namespace service
