#pragma once
// /api/readings?sensor=NAME&since=TIME&until=TIME: the stored rows as JSON Lines, the text of
// `qx7305t-cli history --json` with the same options (monitor/StoredRowJson.h, one encoder),
// read through a read-only connection of the request's own and sent as they are read, so a long
// range is never held in memory. Every parameter may be left out, as history's options; a time
// is ISO 8601 with its zone, and a '+' in it may come as a space (as a query string's '+' reads).
#include "http/Exchange.h"

#include <QString>

namespace http {

Response readingsAnswer(const Request &request, const QString &storePath);

} // namespace http
