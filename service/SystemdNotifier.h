#pragma once
// What the monitor tells systemd over its notify protocol (sd_notify(3)): READY=1 once the store
// and the port are set up, WATCHDOG=1 while the polling loop runs, STOPPING=1 at the stop. Each
// message is one datagram to the socket named in $NOTIFY_SOCKET (a path, or an abstract name
// written with a leading '@'); started by hand, or in the tests, there is none and nothing is sent.
#include <QByteArray>
#include <QtGlobal>
#include <functional>

namespace service {

struct NotifySettings {
    QByteArray socket;     // empty: systemd is not listening
    qint64 watchdogMs = 0; // 0: no watchdog
    // $NOTIFY_SOCKET, and $WATCHDOG_USEC unless $WATCHDOG_PID names another process.
    static NotifySettings fromEnvironment();
};

class SystemdNotifier {
public:
    // nowMs is a monotonic clock; empty: the system's.
    explicit SystemdNotifier(const NotifySettings &settings, std::function<qint64()> nowMs = {});
    ~SystemdNotifier();
    SystemdNotifier(const SystemdNotifier &) = delete;
    SystemdNotifier &operator=(const SystemdNotifier &) = delete;

    void ready();
    void stopping();
    // Called at every look at the stop check (many times a second, from the polling thread only):
    // sends WATCHDOG=1 at once, then again whenever half the watchdog's time has passed, as
    // sd_watchdog_enabled(3) advises.
    void petWatchdog();

private:
    void send(const char *message);

    int m_socket = -1;
    QByteArray m_address; // the sockaddr_un, filled in
    qint64 m_petEveryMs = 0;
    std::function<qint64()> m_nowMs;
    qint64 m_lastPetMs = 0;
    bool m_petted = false;
};

} // namespace service
