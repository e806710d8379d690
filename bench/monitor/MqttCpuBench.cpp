// mqtt-cpu: two monitors side by side, each with two stations at 100 ms on a sensor of its own,
// one only storing, one also publishing to a local broker: CPU per reading.
#include "bench/monitor/MonitorBench.h"
#include "bench/monitor/MonitorRun.h"
#include "tests/mqtt/TestBroker.h"

#include <algorithm>

namespace monitorbench {

// Two monitors at once, each with a sensor of its own (two stations at 100 ms, a 19200-baud line),
// measured over the same window: they share the machine's load, so the ratio is fair even when
// the machine is busy. The broker's CPU is shown beside, but not counted; nothing subscribes.
bool runMqttCpu(const Options &o, ResultTable *table, QString *error) {
    progress(QStringLiteral("CPU: two monitors side by side, two stations at 100 ms each, one "
                            "publishing to a local broker, %1 s")
                 .arg(o.cpuSeconds));
    // The broker starts first so that the publishing monitor can connect to it during the warm-up
    // that is checked below.
    TestBroker broker;
    if (!startBroker(broker, error))
        return false;
    // Both simulators get identical arguments, so the two monitors face the same stations and
    // pacing and differ only in publishing.
    SimulatorProcess simPlain(SimulatorProcess::Log::FramesInFile);
    SimulatorProcess simMqtt(SimulatorProcess::Log::FramesInFile);
    if (!simPlain.start(QStringList{QStringLiteral("--address"), QStringLiteral("1,2")} +
                        pacedSim())) {
        *error = simPlain.errorString();
        return false;
    }
    if (!simMqtt.start(QStringList{QStringLiteral("--address"), QStringLiteral("1,2")} +
                       pacedSim())) {
        *error = simMqtt.errorString();
        return false;
    }
    MonitorRun plain, mqtt;
    // Each monitor polls stations 1 and 2 every 100 ms, 20 readings a second; || short-circuits,
    // so the publishing monitor is not started when the plain one fails.
    if (!plain.start(o.cli, simPlain.link(), kLineBaud, {{1, 100}, {2, 100}}, 500, error) ||
        !mqtt.start(o.cli, simMqtt.link(), kLineBaud, {{1, 100}, {2, 100}}, 500, error,
                    mqttTable(broker, QStringLiteral("cpu"))))
        return false;
    sleepMs(2000); // warm-up: both stations found, the broker connected
    // Without a broker connection the publishing monitor would only store, and the ratio would
    // hide the publishing cost it is meant to show.
    if (!mqtt.log().contains(QLatin1String("connected to the MQTT broker"))) {
        *error =
            QStringLiteral("the publishing monitor did not connect; its log:\n%1").arg(mqtt.log());
        return false;
    }
    // The wall clock is stamped before the first sample and after the last, so the rows counted
    // cover at least the time the CPU samples span.
    const qint64 startMs = wallMs();
    const auto plainBefore = sample(plain.pid(), QStringLiteral("monitor"), error);
    const auto mqttBefore = sample(mqtt.pid(), QStringLiteral("monitor with MQTT"), error);
    const auto brokerBefore = sample(broker.processId(), QStringLiteral("broker"), error);
    if (!plainBefore || !mqttBefore || !brokerBefore)
        return false;
    // The cast comes before the multiplication, so the milliseconds are computed in 64 bits; 30 s
    // gives 30000 ms.
    sleepMs(qint64(o.cpuSeconds) * 1000);
    const auto plainAfter = sample(plain.pid(), QStringLiteral("monitor"), error);
    const auto mqttAfter = sample(mqtt.pid(), QStringLiteral("monitor with MQTT"), error);
    const auto brokerAfter = sample(broker.processId(), QStringLiteral("broker"), error);
    const qint64 endMs = wallMs();
    if (!plainAfter || !mqttAfter || !brokerAfter)
        return false;
    sleepMs(1000); // the last readings of the window acknowledged
    // Both stores are read after the 1 s wait, so the published flags cover the window's last
    // readings; the upper bound stops one millisecond short of endMs.
    const auto inWindow = [&](MonitorRun &run) {
        return run.store()->rows({}, startMs, endMs - 1);
    };
    const std::vector<store::StoredReading> mqttRows = inWindow(mqtt);
    // Only rows that are records and marked published count; the second table row compares this
    // number with the window's readings.
    const int published =
        int(std::count_if(mqttRows.begin(), mqttRows.end(),
                          [](const store::StoredReading &r) { return r.record && r.published; }));
    const RowCount cPlain = countRows(inWindow(plain));
    const RowCount cMqtt = countRows(mqttRows);
    // The monitors are stopped only after their stores have been read through them.
    if (!plain.stop(error) || !mqtt.stop(error))
        return false;
    broker.stop();
    // Each process's CPU is the difference between its two onCpuNs samples, in nanoseconds.
    const double plainNs = double(plainAfter->onCpuNs - plainBefore->onCpuNs);
    const double mqttNs = double(mqttAfter->onCpuNs - mqttBefore->onCpuNs);
    const double brokerNs = double(brokerAfter->onCpuNs - brokerBefore->onCpuNs);
    // A zero count gives 0 per reading instead of a division by zero, and a zero ratio falls into
    // Missed; for example, 90 ms over 600 readings against 60 ms over 600 gives 150 µs against 100
    // µs, a ratio of 1.5, still Met.
    const double plainPer = cPlain.readings > 0 ? plainNs / cPlain.readings : 0;
    const double mqttPer = cMqtt.readings > 0 ? mqttNs / cMqtt.readings : 0;
    const double ratio = plainPer > 0 ? mqttPer / plainPer : 0;
    // The length is measured, not taken from cpuSeconds, so the time spent sampling is included.
    const double seconds = double(endMs - startMs) / 1000.0;
    table->addRow(QStringLiteral("5"),
                  QStringLiteral("CPU per reading, 20 a second at 19200 baud (%1 s, side by side): "
                                 "monitor publishing to a local broker vs only storing")
                      .arg(fixed(seconds, 1)),
                  QStringLiteral("%1 (%2 ms / %3)")
                      .arg(perReading(mqttNs, cMqtt.readings))
                      .arg(fixed(mqttNs / 1e6, 1))
                      .arg(cMqtt.readings),
                  QStringLiteral("without [mqtt] %1 (%2 ms / %3)")
                      .arg(perReading(plainNs, cPlain.readings))
                      .arg(fixed(plainNs / 1e6, 1))
                      .arg(cPlain.readings),
                  ratioText(ratio), QStringLiteral("≤ 1.5×"),
                  ratio > 0 && ratio <= 1.5 ? ResultTable::Verdict::Met
                                            : ResultTable::Verdict::Missed);
    // The broker's CPU is divided by the publishing monitor's reading count; Met needs at least
    // one reading and every one published.
    table->addRow(QStringLiteral("5"),
                  QStringLiteral("  of the window's readings, acknowledged by the broker 1 s after "
                                 "it; the broker's CPU per reading (not counted above)"),
                  QStringLiteral("%1 of %2").arg(published).arg(cMqtt.readings),
                  QStringLiteral("broker %1 (%2 ms)")
                      .arg(perReading(brokerNs, cMqtt.readings))
                      .arg(fixed(brokerNs / 1e6, 1)),
                  QString(), QStringLiteral("all"),
                  cMqtt.readings > 0 && published == cMqtt.readings ? ResultTable::Verdict::Met
                                                                    : ResultTable::Verdict::Missed);
    return true;
}

} // namespace monitorbench
