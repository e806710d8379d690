#pragma once
// A gateway's host name looked up in a thread of its own. The system's lookup cannot be cut
// short, so a name server that never answers must hold only that thread: the line waits for the
// lookup in slices that ask its stop check, and a stop leaves the thread behind (it ends on its
// own, or with the process).
#include <QElapsedTimer>
#include <QHostAddress>
#include <QList>
#include <QString>
#include <memory>

namespace line {

class HostLookup {
public:
    // Starts looking `host` up.
    explicit HostLookup(const QString &host);

    const QString &host() const { return m_host; }
    // How long ago the lookup started.
    qint64 ageMs() const { return m_started.elapsed(); }
    // Waits at most `ms` for the lookup to end; true when it has.
    bool waitDone(int ms) const;
    // Once done: the addresses found (empty when none), and why none.
    QList<QHostAddress> addresses() const;
    QString error() const;

private:
    struct Outcome;
    QString m_host;
    QElapsedTimer m_started;
    std::shared_ptr<Outcome> m_outcome; // shared with the thread, which may outlive us
};

} // namespace line
