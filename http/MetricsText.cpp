/*
 * Builds the /metrics body as one byte array. Writer holds the line's label, puts it first in
 * every sample and writes each family's HELP and TYPE lines. metricsText makes each sensor's
 * labels once. It then writes the families in a fixed order, looping over the sensors once per
 * family, so that every sample follows its own family's header. The store and broker families
 * appear only when the store could be read or a broker is configured.
 */
#include "http/MetricsText.h"

#include "operations/ReadingJson.h"

namespace http {

QByteArray labelValue(const QString &text) {
    QByteArray out;
    const QByteArray utf8 = text.toUtf8();
    out.reserve(utf8.size());
    // Escapes byte by byte over the UTF-8. Bytes of multi-byte characters never equal these ASCII
    // ones, so they pass unchanged. For example, a"b becomes a\"b.
    for (const char c : utf8) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '"')
            out += "\\\"";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

namespace {

class Writer {
public:
    explicit Writer(const status::Snapshot &s) : m_line("line=\"" + labelValue(s.line.port) + '"') {
        // Only a guess at the output's size: a longer text just makes the array grow.
        m_out.reserve(256 + int(s.sensors.size()) * 1200);
    }

    void family(const char *name, const char *type, const char *help) {
        m_out += "# HELP ";
        m_out += name;
        m_out += ' ';
        m_out += help;
        m_out += "\n# TYPE ";
        m_out += name;
        m_out += ' ';
        m_out += type;
        m_out += '\n';
    }
    // name{line="...",<labels>} value
    void sample(const char *name, const QByteArray &labels, const QByteArray &value) {
        m_out += name;
        m_out += '{';
        m_out += m_line;
        if (!labels.isEmpty()) {
            m_out += ',';
            m_out += labels;
        }
        m_out += "} ";
        m_out += value;
        m_out += '\n';
    }
    // Moves the text out and leaves the Writer empty, so it is taken once, at the end.
    QByteArray take() { return std::move(m_out); }

private:
    QByteArray m_line;
    QByteArray m_out;
};

QByteArray sensorLabels(const status::SensorSnapshot &s) {
    // The address is written as a decimal number.
    return "sensor=\"" + labelValue(s.name) + "\",address=\"" + QByteArray::number(s.address) + '"';
}

// Milliseconds as seconds, exactly: 1734200000123 -> 1734200000.123.
QByteArray secondsText(qint64 ms) {
    // The remainder is padded to three digits, so 1005 gives "1.005", and a whole second gives no
    // fraction: 2000 gives "2".
    const qint64 whole = ms / 1000, rest = ms % 1000;
    if (rest == 0)
        return QByteArray::number(whole);
    return QByteArray::number(whole) + '.' +
           QByteArray::number(rest < 0 ? -rest : rest).rightJustified(3, '0');
}

} // namespace

QByteArray metricsText(const status::Snapshot &snapshot, const StoreFacts &store) {
    Writer w(snapshot);
    // Labels are indexed like snapshot.sensors, so labels[k] always belongs to sensor k.
    std::vector<QByteArray> labels;
    labels.reserve(snapshot.sensors.size());
    for (const status::SensorSnapshot &s : snapshot.sensors)
        labels.push_back(sensorLabels(s));

    w.family("qx7305t_ph", "gauge", "The sensor's last pH reading.");
    for (std::size_t k = 0; k < snapshot.sensors.size(); ++k)
        if (const auto &last = snapshot.sensors[k].last)
            w.sample("qx7305t_ph", labels[k], hundredthsJson(last->phHundredths));
    w.family("qx7305t_temperature_celsius", "gauge",
             "The temperature the sensor measured with its last reading.");
    for (std::size_t k = 0; k < snapshot.sensors.size(); ++k)
        if (const auto &last = snapshot.sensors[k].last)
            w.sample("qx7305t_temperature_celsius", labels[k],
                     hundredthsJson(last->temperatureHundredths));
    w.family("qx7305t_reading_timestamp_seconds", "gauge",
             "When the sensor's last reading was taken, in seconds since the epoch (UTC).");
    for (std::size_t k = 0; k < snapshot.sensors.size(); ++k)
        if (const auto &last = snapshot.sensors[k].last)
            w.sample("qx7305t_reading_timestamp_seconds", labels[k], secondsText(last->timeMs));
    w.family("qx7305t_polls_total", "counter",
             "Polls of the sensor since the monitor started, by result.");
    // Every sensor gets one series for each of the kPollResults results, including those still at
    // 0. This way, a series does not first appear partway through the run.
    for (std::size_t k = 0; k < snapshot.sensors.size(); ++k)
        for (int r = 0; r < status::kPollResults; ++r)
            w.sample("qx7305t_polls_total",
                     labels[k] + ",result=\"" + status::resultName(status::PollResult(r)) + '"',
                     QByteArray::number(snapshot.sensors[k].polls[std::size_t(r)]));
    w.family("qx7305t_sensor_online", "gauge",
             "1 while the sensor answers, 0 when offline or not yet answered.");
    // Only the Answering state counts as online; every other state gives 0.
    for (std::size_t k = 0; k < snapshot.sensors.size(); ++k)
        w.sample("qx7305t_sensor_online", labels[k],
                 snapshot.sensors[k].state == status::SensorState::Answering ? "1" : "0");
    w.family("qx7305t_line_open", "gauge", "1 while the line's port or gateway is open.");
    // Empty labels leave only the line label: qx7305t_line_open{line="..."} 1.
    w.sample("qx7305t_line_open", {}, snapshot.line.open ? "1" : "0");
    // When the store cannot be read, these families are left out rather than given as 0.
    if (store.readable) {
        w.family("qx7305t_store_bytes", "gauge", "Bytes the store's rows and indexes take.");
        w.sample("qx7305t_store_bytes", {}, QByteArray::number(store.usedBytes));
        w.family("qx7305t_store_unpublished_readings", "gauge",
                 "Readings in the store the broker has not acknowledged yet.");
        w.sample("qx7305t_store_unpublished_readings", {}, QByteArray::number(store.unpublished));
    }
    // Without a broker configured, no broker family is written at all, so a zero never suggests a
    // broker that is down.
    if (snapshot.broker.configured) {
        w.family("qx7305t_broker_connected", "gauge", "1 while connected to the MQTT broker.");
        w.sample("qx7305t_broker_connected", {}, snapshot.broker.connected ? "1" : "0");
        w.family("qx7305t_readings_published_total", "counter",
                 "Readings the broker acknowledged since the monitor started.");
        w.sample("qx7305t_readings_published_total", {},
                 QByteArray::number(snapshot.broker.readingsDelivered));
    }
    w.family("qx7305t_start_time_seconds", "gauge",
             "When the monitor started, in seconds since the epoch (UTC).");
    w.sample("qx7305t_start_time_seconds", {}, secondsText(snapshot.startedAtMs));
    return w.take();
}

} // namespace http
