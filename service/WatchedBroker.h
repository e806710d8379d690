#pragma once
// The broker session as the status page sees it: a session that passes every call through to
// the real one and notes, in the live state, when it connects and disconnects and when the broker
// acknowledges a reading (a message sent without retain: the readings' state messages; status,
// availability and discovery are retained). The publishing is not touched by it.
#include "service/BrokerSession.h"
#include "status/LiveStatus.h"

namespace service {

SessionFactory watchedSession(SessionFactory real, status::LiveStatus &live);

} // namespace service
