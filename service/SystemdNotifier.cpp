#include "service/SystemdNotifier.h"

#include <QElapsedTimer>
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace service {

NotifySettings NotifySettings::fromEnvironment() {
    NotifySettings s;
    s.socket = qgetenv("NOTIFY_SOCKET");
    const QByteArray pid = qgetenv("WATCHDOG_PID");
    bool ok = false;
    const qint64 usec = qgetenv("WATCHDOG_USEC").toLongLong(&ok);
    // The variables are inherited: a watchdog meant for another process is not ours to pet.
    if (ok && usec > 0 && (pid.isEmpty() || pid.toLongLong() == qint64(::getpid())))
        s.watchdogMs = std::max<qint64>(1, usec / 1000);
    return s;
}

SystemdNotifier::SystemdNotifier(const NotifySettings &settings, std::function<qint64()> nowMs)
    : m_nowMs(std::move(nowMs)) {
    if (!m_nowMs) {
        auto timer = std::make_shared<QElapsedTimer>();
        timer->start();
        m_nowMs = [timer] { return timer->elapsed(); };
    }
    const QByteArray &name = settings.socket;
    sockaddr_un address{};
    // A path, or an abstract name: '@' stands for its leading zero byte. Anything else (a vsock
    // address of newer systemd versions) is not for us.
    if (name.size() < 2 || (name[0] != '/' && name[0] != '@') ||
        std::size_t(name.size()) > sizeof address.sun_path)
        return;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, name.constData(), std::size_t(name.size()));
    if (name[0] == '@')
        address.sun_path[0] = '\0';
    // A path is given with its ending zero, an abstract name without.
    const std::size_t length =
        offsetof(sockaddr_un, sun_path) + std::size_t(name.size()) +
        (name[0] == '/' && std::size_t(name.size()) < sizeof address.sun_path);
    m_socket = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (m_socket < 0)
        return;
    m_address = QByteArray(reinterpret_cast<const char *>(&address), qsizetype(length));
    m_petEveryMs = settings.watchdogMs > 0 ? std::max<qint64>(1, settings.watchdogMs / 2) : 0;
}

SystemdNotifier::~SystemdNotifier() {
    if (m_socket >= 0)
        ::close(m_socket);
}

void SystemdNotifier::ready() {
    send("READY=1");
}

void SystemdNotifier::stopping() {
    send("STOPPING=1");
}

void SystemdNotifier::petWatchdog() {
    if (m_petEveryMs == 0)
        return;
    const qint64 now = m_nowMs();
    if (m_petted && now - m_lastPetMs < m_petEveryMs)
        return;
    m_petted = true;
    m_lastPetMs = now;
    send("WATCHDOG=1");
}

void SystemdNotifier::send(const char *message) {
    if (m_socket < 0)
        return;
    // A lost message is not worth a log line: systemd gone means the box is going down, and a
    // missed pet is made good by the next one.
    (void)::sendto(m_socket, message, std::strlen(message), MSG_NOSIGNAL,
                   reinterpret_cast<const sockaddr *>(m_address.constData()),
                   socklen_t(m_address.size()));
}

} // namespace service
