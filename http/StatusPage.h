#pragma once
// /: the line at a glance, one HTML page with its style, its script and its charts inside
// (inline SVG drawn here): the line, the store, the broker, then a card per sensor with its last
// pH and temperature, their age, its state, its errors in the last hour and its last 24 h.
#include "http/StoreFacts.h"
#include "status/DayRollup.h"
#include "status/Snapshot.h"

#include <QByteArray>
#include <QString>
#include <vector>

namespace http {

struct PageFacts {
    status::Snapshot snapshot;
    std::vector<std::vector<status::ChartPoint>> charts; // per sensor, as in the snapshot
    StoreFacts store;
    double storeDays = 0; // the days the store holds at the sensors' rates (max_mb, keep_days)
    qint64 nowMs = 0;     // UTC
    QString version;
};

QByteArray statusPage(const PageFacts &facts);

// text with &, <, >, " and ' as entities.
QByteArray htmlText(const QString &text);

} // namespace http
