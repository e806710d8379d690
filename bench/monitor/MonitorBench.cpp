/*
 * Shared helpers for the bench's parts: progress lines on stderr, the wall clock in milliseconds,
 * the virtual sensor's address lists and station lists, a measured window, stored rows counted,
 * and figures formatted for the table. measure() brackets a plain sleep with two /proc samples of
 * the watched process and, when a sensor is given, its reply counts, so the Window's differences
 * cover exactly that wait. countRows() splits the store's rows into readings and errors and counts
 * readings per sensor name, which callers look up by sensorName().
 */
#include "bench/monitor/MonitorBench.h"
#include "tests/mqtt/TestBroker.h"

#include "config/MonitorConfig.h"

#include <QDateTime>
#include <QThread>
#include <cstdio>

namespace monitorbench {

void progress(const QString &text) {
    std::fprintf(stderr, "qx-bench-monitor: %s\n", text.toUtf8().constData());
}

qint64 wallMs() {
    return QDateTime::currentMSecsSinceEpoch();
}

// Zero or a negative wait returns at once; a negative would otherwise become a huge unsigned wait.
void sleepMs(qint64 ms) {
    if (ms > 0)
        QThread::msleep(static_cast<unsigned long>(ms));
}

// first greater than last gives an empty string.
QString addressList(int first, int last) {
    QStringList out;
    for (int a = first; a <= last; ++a)
        out.append(QString::number(a));
    return out.join(QLatin1Char(','));
}

QString sensorName(int address) {
    return QStringLiteral("st-%1").arg(address);
}

// startMs is taken before the first sample and endMs after the second, so seconds() includes both
// /proc reads; with sim null both reply counts stay 0 and replies() is 0.
std::optional<Window> measure(long pid, SimulatorProcess *sim, int seconds, QString *error) {
    Window w;
    w.startMs = wallMs();
    if (sim)
        w.repliesBefore = sim->frameCounts().replies;
    if (!sampleProcess(pid, &w.before)) {
        *error = QStringLiteral("cannot read /proc/%1").arg(pid);
        return std::nullopt;
    }
    sleepMs(qint64(seconds) * 1000);
    if (!sampleProcess(pid, &w.after)) {
        *error = QStringLiteral("cannot read /proc/%1 at the end of the window").arg(pid);
        return std::nullopt;
    }
    w.endMs = wallMs();
    if (sim)
        w.repliesAfter = sim->frameCounts().replies;
    return w;
}

// A row without a record counts as an error and is left out of perSensor, so a sensor with only
// errors has no entry there.
RowCount countRows(const std::vector<store::StoredReading> &rows) {
    RowCount c;
    for (const store::StoredReading &r : rows) {
        if (r.record) {
            ++c.readings;
            ++c.perSensor[r.sensor];
        } else {
            ++c.errors;
        }
    }
    return c;
}

// Nanoseconds to microseconds per reading: 2e9 ns over 1000 readings gives 2000 µs; no readings
// gives a dash rather than a division by zero.
QString perReading(double ns, int readings) {
    return readings > 0 ? microseconds(ns / 1000.0 / readings) : QStringLiteral("–");
}

QString mib(qint64 bytes) {
    return fixed(double(bytes) / (1024.0 * 1024.0), 2) + QStringLiteral(" MiB");
}

// Integer division truncates toward zero: -1500 bytes shows "-1 KiB", 0 shows "+0 KiB".
QString signedKib(qint64 bytes) {
    return (bytes >= 0 ? QStringLiteral("+") : QString()) + QString::number(bytes / 1024) +
           QStringLiteral(" KiB");
}

QStringList pacedSim() {
    return {QStringLiteral("--line-delay"), QStringLiteral("--baud"), QString::number(kLineBaud)};
}

// Unlike pacedSim(), no --line-delay here, so the sensor answers at once at the fast rate.
QList<Station> startFastBus(SimulatorProcess &sim, int count, QString *error) {
    if (!sim.start({QStringLiteral("--address"), addressList(1, count), QStringLiteral("--baud"),
                    QString::number(kFastBaud)})) {
        *error = sim.errorString();
        return {};
    }
    return fastStations(count);
}

QList<Station> fastStations(int count) {
    QList<Station> stations;
    for (int a = 1; a <= count; ++a)
        stations.append({a, config::kLowestIntervalMs});
    return stations;
}

std::optional<ProcessSample> sample(long pid, const QString &who, QString *error) {
    ProcessSample s;
    if (sampleProcess(pid, &s))
        return s;
    *error = QStringLiteral("cannot read /proc/%1 (%2)").arg(pid).arg(who);
    return std::nullopt;
}

bool startBroker(TestBroker &broker, QString *error) {
    broker.setLogEachMessage(false);
    if (broker.start())
        return true;
    *error = broker.error();
    return false;
}

// Both %2 take name, so "backlog" gives topic_prefix "bench/backlog" and client_id
// "qx-bench-backlog".
QString mqttTable(const TestBroker &broker, const QString &name) {
    return QStringLiteral("\n[mqtt]\nurl = \"mqtt://127.0.0.1:%1\"\ntopic_prefix = \"bench/%2\"\n"
                          "client_id = \"qx-bench-%2\"\n")
        .arg(broker.port())
        .arg(name);
}

} // namespace monitorbench
