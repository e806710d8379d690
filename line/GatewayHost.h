#pragma once
// The addresses of a gateway's host, for each connect. A name is looked up again every time, so a
// gateway that moved is found; the lookup runs in a thread of its own (line/HostLookup.h), so a
// stop never waits for a name server. When a lookup fails or is slow, the last addresses it found
// are used: a name server's outage must not cut the line to a gateway that has not moved.
#include "line/HostLookup.h"

#include <QDeadlineTimer>
#include <QHostAddress>
#include <QList>
#include <QString>
#include <functional>
#include <optional>

namespace line {

class GatewayHost {
public:
    // With a last good address, how long a fresh lookup is waited for before that address is
    // used; a lookup still running from an earlier connect is not waited for again.
    static constexpr int kLookupBeforeLastGoodMs = 500;

    struct Found {
        QList<QHostAddress> addresses; // to try in this order
        QString error;                 // why there are none
    };
    // `host` is a name or an address; waits until the deadline at most, asking `stop` between
    // slices (line/SlicedWait.h).
    Found addresses(const QString &host, const QDeadlineTimer &deadline,
                    const std::function<bool()> &stop);

private:
    QString m_host;
    QList<QHostAddress> m_lastGood;
    std::optional<HostLookup> m_lookup; // running, or ended and not yet read
};

} // namespace line
