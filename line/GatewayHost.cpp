/*
 * Gives a gateway host's addresses for each connect. It keeps one unfinished lookup for the next
 * call instead of starting another, and it falls back to the last addresses found when a lookup
 * fails or is slow.
 */
#include "line/GatewayHost.h"

#include "line/SlicedWait.h"

#include <algorithm>

namespace line {

GatewayHost::Found GatewayHost::addresses(const QString &host, const QDeadlineTimer &deadline,
                                          const std::function<bool()> &stop) {
    const QHostAddress literal(host);
    // An address literal needs no lookup and leaves the cached lookup and addresses as they were.
    if (!literal.isNull())
        return {{literal}, {}};
    if (host != m_host) {
        m_host = host;
        m_lastGood.clear();
        m_lookup.reset();
    }
    if (!m_lookup)
        m_lookup.emplace(host);
    const qint64 left = std::max<qint64>(deadline.remainingTime(), 0);
    // With no last good addresses, the wait lasts until the deadline. With some, it lasts only
    // what is left of 500 ms since the lookup began: a lookup already 800 ms old gets 0 ms, and
    // the last good addresses are used at once.
    const qint64 limit =
        m_lastGood.isEmpty()
            ? left
            : std::clamp<qint64>(kLookupBeforeLastGoodMs - m_lookup->ageMs(), 0, left);
    const auto ended = [this](int sliceMs) { return m_lookup->waitDone(sliceMs); };
    const bool done = ended(0) || waitSliced(limit, stop, ended) == WaitEnd::Done;
    if (done) {
        Found found{m_lookup->addresses(), m_lookup->error()};
        m_lookup.reset();
        if (!found.addresses.isEmpty()) {
            m_lastGood = found.addresses;
            return found;
        }
        // A failed lookup that has last good addresses falls through to them below.
        if (m_lastGood.isEmpty())
            return {{}, QStringLiteral("cannot find the host %1 (%2)").arg(host, found.error)};
    }
    // Still looking (kept for the next connect, so a hung name server holds one thread only).
    if (!m_lastGood.isEmpty())
        return {m_lastGood, {}};
    return {{},
            QStringLiteral("no address for %1 yet: the name server has not answered").arg(host)};
}

} // namespace line
