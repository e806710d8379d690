/*
 * Builds the status page as one HTML string: the line, store and broker sections, then a card per
 * sensor with its latest values and two inline SVG charts drawn from its day's buckets. The page
 * frame and sections are written into one buffer that is reserved up front, and the sensor cards
 * are appended to it in the snapshot's order. Texts from the config or the snapshot, such as
 * names, ports, broker and version, go through htmlText, and values in hundredths go through
 * hundredthsJson.
 */
#include "http/StatusPage.h"

#include "http/PageAssets.h"
#include "operations/ReadingJson.h"

#include <QDateTime>
#include <algorithm>
#include <cmath>

namespace http {

// Works on UTF-8 bytes: the five escaped characters are ASCII, and no byte of a multibyte sequence
// can equal one of them, so other text passes through unchanged.
QByteArray htmlText(const QString &text) {
    QByteArray out;
    for (const char c : text.toUtf8()) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

namespace {

QByteArray utcText(qint64 ms) {
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC)
        .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss 'UTC'"))
        .toUtf8();
}

// "4 s ago", "3 min ago", "2 h ago", "5 days ago"; "ahead" for a time past now (a clock set back).
QByteArray ageText(qint64 ms, qint64 nowMs) {
    // Integer division truncates toward zero, so a time up to 999 ms ahead still reads 0 s ago;
    // only a time a full second ahead is negative.
    const qint64 s = (nowMs - ms) / 1000;
    if (s < 0)
        return "from a time ahead of this clock";
    // Each unit runs to two of the next: 119 s reads '119 s ago', 120 s reads '2 min ago', 7199 s
    // reads '119 min ago' and 172800 s reads '2 days ago'.
    if (s < 120)
        return QByteArray::number(s) + " s ago";
    if (s < 7200)
        return QByteArray::number(s / 60) + " min ago";
    if (s < 172800)
        return QByteArray::number(s / 3600) + " h ago";
    return QByteArray::number(s / 86400) + " days ago";
}

QByteArray megabytes(qint64 bytes) {
    // Mebibytes with one decimal: 1572864 bytes reads '1.5 MB'.
    return QByteArray::number(double(bytes) / (1024.0 * 1024.0), 'f', 1) + " MB";
}

QByteArray number(double v, int decimals) {
    return QByteArray::number(v, 'f', decimals);
}

// One series of a day's chart: the band from least to greatest and the line of the means, over
// 288 five-minute columns; a gap in the readings is a gap in the line.
QByteArray chart(const std::vector<status::ChartPoint> &points, qint64 nowMs, bool temperature,
                 const char *unit) {
    if (points.empty())
        return {};
    const auto lo = [&](const status::ChartPoint &p) {
        return temperature ? p.temperatureMin : p.phMin;
    };
    const auto hi = [&](const status::ChartPoint &p) {
        return temperature ? p.temperatureMax : p.phMax;
    };
    const auto mean = [&](const status::ChartPoint &p) {
        // The mean stays in hundredths: a sum of 2150 over 3 readings gives 716.67.
        return double(temperature ? p.temperatureSum : p.phSum) / p.readings;
    };
    int least = lo(points.front()), greatest = hi(points.front());
    for (const status::ChartPoint &p : points) {
        least = std::min(least, lo(p));
        greatest = std::max(greatest, hi(p));
    }
    // A flat series still gets a band of height: a tenth of a unit either side.
    const double bottom = least - 10, top = greatest + 10;
    const double height = 60;
    // Maps hundredths into a box 60 high, with SVG's y growing downward: least 700 and greatest
    // 720 give bottom 690 and top 730, so a mean of 710 lands at y 30.0 and 730 at 0.0.
    const auto y = [&](double hundredths) {
        return number(height - (hundredths - bottom) / (top - bottom) * height, 1);
    };
    // A column per bucket, counted from the bucket the day starts in: whole numbers keep a page
    // of 35 sensors' charts at a few hundred KB.
    const qint64 firstBucketMs = (nowMs - status::DayRollup::kSpanMs) /
                                 status::DayRollup::kBucketMs * status::DayRollup::kBucketMs;
    // x is the index of the bucket counted from the floor of now minus the span. When the span is
    // a whole number of buckets, the current bucket's column is span/bucket (288 for the page's
    // day), and a lone bucket's stroke can reach one column further, which the 289-wide viewBox
    // holds.
    const auto x = [&](const status::ChartPoint &p) {
        return QByteArray::number((p.startMs - firstBucketMs) / status::DayRollup::kBucketMs);
    };
    QByteArray band, line;
    std::size_t runStart = 0;
    // Emits the band and the mean line of points[runStart, end) and moves runStart to end. It is
    // called at each gap and once at the end, so each point lands in exactly one run.
    const auto closeRun = [&](std::size_t end) {
        // The band of a run: along the greatest, back along the least.
        band += "<polygon class=\"band\" points=\"";
        for (std::size_t k = runStart; k < end; ++k)
            band += x(points[k]) + ',' + y(hi(points[k])) + ' ';
        // Walks from end-1 down to runStart; the test k-- > runStart checks before it decrements,
        // so k never wraps below zero when runStart is 0.
        for (std::size_t k = end; k-- > runStart;)
            band += x(points[k]) + ',' + y(lo(points[k])) + ' ';
        band += "\"/>";
        line += "<polyline class=\"mean\" points=\"";
        for (std::size_t k = runStart; k < end; ++k)
            line += x(points[k]) + ',' + y(mean(points[k])) + ' ';
        if (end - runStart == 1) // a lone bucket as a short stroke
            line += QByteArray::number(x(points[runStart]).toInt() + 1) + ',' +
                    y(mean(points[runStart]));
        line += "\"/>";
        runStart = end;
    };
    // With five-minute buckets, neighbours 5 min apart stay in one run, and neighbours 10 min
    // apart split it.
    for (std::size_t k = 1; k < points.size(); ++k)
        if (points[k].startMs - points[k - 1].startMs > status::DayRollup::kBucketMs)
            closeRun(k);
    closeRun(points.size());
    QByteArray out = "<svg class=\"";
    out += temperature ? "t" : "p";
    out += "\" viewBox=\"0 0 289 60\" preserveAspectRatio=\"none\" role=\"img\" aria-label=\"";
    out += temperature ? "temperature" : "pH";
    out += " over the last 24 hours\">" + band + line + "</svg>";
    // The scale names the day's least and greatest, not the padded bottom and top.
    out += "<div class=\"scale\"><span>24 h ago</span><span>" + hundredthsJson(least) + " to " +
           hundredthsJson(greatest) + ' ' + unit + "</span><span>now</span></div>";
    return out;
}

// NeverAnswered breaks to the return below, as would any value outside the enum.
QByteArray stateBadge(const status::SensorSnapshot &s) {
    switch (s.state) {
    case status::SensorState::Answering:
        return "<span class=\"state ok\">answering</span>";
    case status::SensorState::Offline:
        return "<span class=\"state bad\">offline after " + QByteArray::number(s.failuresInRow) +
               " failed polls</span>";
    case status::SensorState::NeverAnswered:
        break;
    }
    return "<span class=\"state none\">never answered</span>";
}

void sensorCard(QByteArray &out, const status::SensorSnapshot &s,
                const std::vector<status::ChartPoint> &points, qint64 nowMs) {
    out += "<section class=\"sensor\"><h2><span>" + htmlText(s.name) +
           " <span class=\"muted\">address " + QByteArray::number(s.address) + "</span></span>" +
           stateBadge(s) + "</h2>";
    // With a last reading the card shows its pH and temperature, how long ago it came and its UTC
    // time; without one it shows a dash and, when polls have failed, how many failed in a row.
    if (s.last) {
        out += "<div class=\"values\"><span class=\"ph\">pH " +
               hundredthsJson(s.last->phHundredths) + "</span><span class=\"temp\">" +
               hundredthsJson(s.last->temperatureHundredths) +
               " °C</span></div><div class=\"muted\">" + ageText(s.last->timeMs, nowMs) + " (" +
               utcText(s.last->timeMs) + ")";
        if (s.last->clockSuspect)
            out += " <span class=\"state warn\">clock suspect</span>";
        out += "</div>";
    } else {
        out += "<div class=\"values\"><span class=\"ph\">–</span></div>"
               "<div class=\"muted\">no reading yet";
        if (s.failuresInRow > 0)
            out += ", " + QByteArray::number(s.failuresInRow) + " failed polls in a row";
        out += "</div>";
    }
    out += "<div class=\"muted\">" + QByteArray::number(s.errorsLastHour) +
           (s.errorsLastHour == 1 ? " error" : " errors") + " in the last hour</div>";
    // chart returns nothing for an empty series, so this note stands alone in the card.
    if (points.empty())
        out += "<p class=\"muted\">No reading in the last 24 h.</p>";
    out += chart(points, nowMs, false, "pH");
    out += chart(points, nowMs, true, "°C");
    out += "</section>";
}

} // namespace

QByteArray statusPage(const PageFacts &f) {
    const status::Snapshot &s = f.snapshot;
    QByteArray out;
    // About 8 KB for the frame and sections plus 12 KB per sensor card: 35 sensors reserve 428192
    // bytes, so the buffer rarely grows.
    out.reserve(8192 + int(s.sensors.size()) * 12000);
    out += "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\">"
           "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">"
           "<title>Line " +
           htmlText(s.line.port) + "</title><style>" + kPageStyle +
           "</style></head><body><header>"
           "<h1>Line " +
           htmlText(s.line.port) + "</h1><span class=\"when\">" + utcText(f.nowMs) +
           "</span><span class=\"when\">qx7305t-cli monitor " + htmlText(f.version) +
           "</span></header><main>";

    out += "<section><h2><span>Line</span>";
    out += s.line.open ? "<span class=\"state ok\">open</span>"
                       : "<span class=\"state bad\">gone</span>";
    out += "</h2><dl><dt>";
    out += s.line.gateway ? "Gateway" : "Port";
    out += "</dt><dd>" + htmlText(s.line.port) + "</dd>";
    // The device row appears only for a serial port whose resolved device differs from the name
    // given, such as a link.
    if (!s.line.gateway && !s.line.device.isEmpty() && s.line.device != s.line.port)
        out += "<dt>Device</dt><dd>" + htmlText(s.line.device) + "</dd>";
    out += "<dt>Running since</dt><dd>" + utcText(s.startedAtMs) + "</dd></dl></section>";

    out += "<section><h2><span>Store</span>";
    out += f.store.readable ? "<span class=\"state ok\">readable</span>"
                            : "<span class=\"state bad\">cannot be read</span>";
    out += "</h2><dl>";
    if (f.store.readable) {
        out += "<dt>Size</dt><dd>" + megabytes(f.store.usedBytes) + "</dd>";
        // One decimal under ten days and none from ten up: 7.5 reads '7.5' and 12.7 reads '13'.
        out += "<dt>Holds</dt><dd>about " + number(f.storeDays, f.storeDays < 10 ? 1 : 0) +
               " days at this rate</dd>";
        out += "<dt>Oldest reading</dt><dd>";
        // oldestTimeMs is 0 when the store has no row, so that case reads 'none yet'.
        out += f.store.oldestTimeMs ? utcText(f.store.oldestTimeMs) : QByteArray("none yet");
        out += "</dd>";
    }
    out += "</dl></section>";

    out += "<section><h2><span>Broker</span>";
    if (!s.broker.configured)
        out += "<span class=\"state none\">not configured</span></h2><p class=\"muted\">The "
               "readings are only stored (no [mqtt] in the config).</p>";
    else {
        out += s.broker.connected ? "<span class=\"state ok\">connected</span>"
                                  : "<span class=\"state bad\">not connected</span>";
        out += "</h2><dl><dt>Broker</dt><dd>" + htmlText(s.broker.broker) + "</dd>";
        // Waiting is the outbox count from the store, so it needs a readable store; the rest of
        // this section comes from the live snapshot.
        if (f.store.readable)
            out +=
                "<dt>Waiting</dt><dd>" + QByteArray::number(f.store.unpublished) + " readings</dd>";
        out += "<dt>Last delivered</dt><dd>";
        out += s.broker.lastDeliveredAtMs
                   ? ageText(s.broker.lastDeliveredAtMs, f.nowMs) + " (" +
                         QByteArray::number(s.broker.readingsDelivered) + " since the start)"
                   : QByteArray("none since the start");
        out += "</dd></dl>";
    }
    out += "</section>";

    // Charts pair with sensors by index; a sensor past the end of charts gets an empty series, so
    // its card has the no-reading note and no charts.
    for (std::size_t k = 0; k < s.sensors.size(); ++k)
        sensorCard(out, s.sensors[k],
                   k < f.charts.size() ? f.charts[k] : std::vector<status::ChartPoint>{}, f.nowMs);
    out += "</main><script>";
    out += kPageScript;
    out += "</script></body></html>";
    return out;
}

} // namespace http
