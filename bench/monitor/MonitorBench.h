#pragma once
// What the parts of qx-bench-monitor share: the options, the monitor run as a service runs it
// (MonitorRun.h), a process measured over a window, the store's rows counted, and the figures'
// formatting. Each part is a file of its own and adds its rows to the one table.
#include "bench/ProcessStats.h"
#include "bench/ResultTable.h"
#include "store/ReadingStore.h"
#include "tests/support/SimulatorProcess.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <map>
#include <optional>
#include <vector>

class TestBroker;

namespace monitorbench {

constexpr int kLineBaud = 19200;
constexpr int kFastBaud = 115200;

struct Options {
    QStringList phases = {QStringLiteral("line"),      QStringLiteral("cpu"),
                          QStringLiteral("endurance"), QStringLiteral("dead"),
                          QStringLiteral("mqtt-cpu"),  QStringLiteral("mqtt-backlog"),
                          QStringLiteral("gateway")};
    int lineSeconds = 20;
    int cpuSeconds = 30;
    qint64 readings = 100000;
    int deadSeconds = 60;
    int backlog = 10000;
    QString cli = QStringLiteral(QX_BENCH_CLI);
};

void progress(const QString &text);
qint64 wallMs();
void sleepMs(qint64 ms);
// "1,2,3": the virtual sensor's --address list.
QString addressList(int first, int last);

struct Station {
    int address = 1;
    int intervalMs = 1000;
};

QString sensorName(int address);

// What a process did between two samples taken around a wait.
struct Window {
    qint64 startMs = 0; // wall clock, as the store's times
    qint64 endMs = 0;
    ProcessSample before;
    ProcessSample after;
    int repliesBefore = 0; // the sensor's log, when it keeps one
    int repliesAfter = 0;

    double seconds() const { return double(endMs - startMs) / 1000.0; }
    double cpuNs() const { return double(after.onCpuNs - before.onCpuNs); }
    CpuTimes ticks() const { return after.cpu - before.cpu; }
    int replies() const { return repliesAfter - repliesBefore; }
};

std::optional<Window> measure(long pid, SimulatorProcess *sim, int seconds, QString *error);

struct RowCount {
    int readings = 0;
    int errors = 0;
    std::map<QString, int> perSensor; // readings
};

RowCount countRows(const std::vector<store::StoredReading> &rows);

QString perReading(double ns, int readings);
QString mib(qint64 bytes);
QString signedKib(qint64 bytes);

// The virtual sensor's options for a line paced as 19200 baud.
QStringList pacedSim();
// Stations 1 to count, each polled at the lowest interval.
QList<Station> fastStations(int count);
// The virtual sensor answering at once as stations 1 to count, each polled at the lowest
// interval: a line that fills the store fast. Empty, with *error set, when the sensor fails.
QList<Station> startFastBus(SimulatorProcess &sim, int count, QString *error);
// A sample of /proc/PID; nullopt, with *error naming who, when it cannot be read.
std::optional<ProcessSample> sample(long pid, const QString &who, QString *error);
// Starts the tests' broker (Debian's mosquitto on a free loopback port), without a log line per
// message: nothing reads its log while a part runs. False, with *error, when it does not start.
bool startBroker(TestBroker &broker, QString *error);
// The [mqtt] table of a monitor that publishes to broker (its port is chosen before it starts).
QString mqttTable(const TestBroker &broker, const QString &name);

// The parts, in the table's order. Each adds its rows; false, with *error, when it could not
// measure.
bool runLine(const Options &o, ResultTable *table, QString *error);
bool runCpu(const Options &o, ResultTable *table, QString *error);
bool runEndurance(const Options &o, ResultTable *table, QString *error);
bool runDead(const Options &o, ResultTable *table, QString *error);
bool runMqttCpu(const Options &o, ResultTable *table, QString *error);
bool runMqttBacklog(const Options &o, ResultTable *table, QString *error);
bool runGateway(const Options &o, ResultTable *table, QString *error);

// The endurance measure on a line already served by sim: o.readings readings from stations
// through port (baud 0 for a gateway), a 1 MB store; its rows are tagged with part.
bool enduranceOn(const Options &o, SimulatorProcess &sim, const QString &port, int baud,
                 const QList<Station> &stations, const QString &part, ResultTable *table,
                 QString *error);

} // namespace monitorbench
