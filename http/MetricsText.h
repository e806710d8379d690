#pragma once
// /metrics: the line in Prometheus' text format (version 0.0.4). Units in the names, _total on the
// counters, every series labelled with the line (its port as configured) and, per sensor, the
// sensor's name and address. A sensor without a reading yet has no pH, temperature or reading
// time (no sample is better than a made-up one); it still has its polls and online.
#include "http/StoreFacts.h"
#include "status/Snapshot.h"

#include <QByteArray>

namespace http {

QByteArray metricsText(const status::Snapshot &snapshot, const StoreFacts &store);

// The value of a label, escaped as the format asks: \\, \" and \n.
QByteArray labelValue(const QString &text);

} // namespace http
