/*
 * Defines the read command. runRead opens the sensor from the global options and asks its master
 * for one record from the station. It then prints that record either as one JSON object carrying
 * the address or as labelled lines. readCommand bundles the name, usage, summary, help text, the
 * --json option setup and runRead into one Command.
 */
#include "cli/CommandSupport.h"
#include "cli/CommandTable.h"
#include "cli/RecordText.h"

namespace cli {

namespace {

int runRead(const GlobalOptions &g, const QCommandLineParser &parser) {
    Sensor sensor(g);
    // open() yields an exit code only when it fails, so an empty result means the port is ready.
    if (const auto failed = sensor.open())
        return *failed;
    const auto record = sensor.master().readRecord(sensor.station());
    // failureExit turns a record that did not arrive into an exit code, with a message naming
    // where(g).
    if (const auto failed = failureExit(record, QStringLiteral("no sound answer from %1").arg(where(g))))
        return *failed;
    if (parser.isSet(QStringLiteral("json")))
        printOut(recordJson(*record.value, g.address));
    else
        printOut(recordLines(*record.value).join(QLatin1Char('\n')));
    return kExitDone;
}

} // namespace

Command readCommand() {
    return {QStringLiteral("read"),
            QStringLiteral("read [--json]"),
            QStringLiteral("pH, raw reading, temperature and coefficient"),
            QStringLiteral("Reads registers 0 to 4 in one request: pH, raw electrode reading, "
                           "temperature in °C and the range scaling coefficient."),
            0,
            {},
            [](QCommandLineParser &parser) {
                parser.addOption({QStringLiteral("json"),
                                  QStringLiteral("Print one JSON object with the keys address, "
                                                 "ph, raw, temperature and coefficient.")});
            },
            runRead};
}

} // namespace cli
