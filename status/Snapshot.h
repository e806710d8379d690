#pragma once
// The running monitor as the status page, /metrics and /healthz show it: plain data, copied out
// of LiveStatus in one go, so a reader never holds the polling loop or the publishing up.
#include <QString>
#include <QtGlobal>
#include <array>
#include <optional>
#include <vector>

namespace status {

// What a poll came to. Unsound replies other than a bad CRC (a wrong station, a short reply) are
// Unsound; Gone is a poll that met a lost port; Refused never reached the wire.
enum class PollResult { Ok, Timeout, Crc, Exception, Unsound, Gone, Refused };
constexpr int kPollResults = 7;
// The label /metrics gives each result, in the enum's order.
const char *resultName(PollResult result);

enum class SensorState {
    NeverAnswered, // not one answer since the start (however many failed polls)
    Answering,
    Offline, // answered once, then offline_after failed polls in a row; tried less often
};

struct LastReading {
    qint64 timeMs = 0; // UTC, as stored
    int phHundredths = 0;
    int temperatureHundredths = 0;
    bool clockSuspect = false; // stamped by a clock the monitor doubted
};

struct SensorSnapshot {
    QString name;
    int address = 0;
    SensorState state = SensorState::NeverAnswered;
    std::optional<LastReading> last;
    int errorsLastHour = 0;
    int failuresInRow = 0; // failed polls since its last answer (a lost port's not counted)
    std::array<qint64, kPollResults> polls{}; // since the start, by PollResult
};

struct LineSnapshot {
    QString port;   // as configured: a device, a by-id link, or a gateway's tcp:// address
    QString device; // what it led to when last opened; empty before
    bool gateway = false;
    bool open = false;
};

struct BrokerSnapshot {
    bool configured = false; // the config has [mqtt]
    QString broker;          // "mqtts://host:8883": no login, no password
    bool connected = false;
    qint64 readingsDelivered = 0; // acknowledged by the broker since the start
    qint64 lastDeliveredAtMs = 0; // UTC of that acknowledgement; 0: none yet
};

struct Snapshot {
    qint64 startedAtMs = 0; // UTC
    LineSnapshot line;
    BrokerSnapshot broker;
    std::vector<SensorSnapshot> sensors; // in the config's order
};

} // namespace status
