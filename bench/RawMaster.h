#pragma once
// The least a master can do: write the query, poll, read the reply, with nothing between. Its
// round trip on the same sensor and pseudo-terminal is the share of the exchange that is not
// the tool's.
#include <QString>
#include <vector>

// Round trips in microseconds of count exchanges (after a short warm-up) of the query the window
// sends by default; empty, with error set, when the device fails or a reply is wrong.
std::vector<double> rawMasterRoundTripsUs(const QString &device, int count, QString *error);
