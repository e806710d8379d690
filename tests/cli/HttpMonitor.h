#pragma once
// qx7305t-cli monitor with [http] listen on a free loopback port, polling the virtual sensor at
// addresses 1 and 2 (so any station at another address never answers), started once tank-b
// (address 2) is online.
#include "tests/cli/MonitorFixture.h"
#include "tests/http/HttpProbe.h"

#include <QList>
#include <QString>

struct HttpMonitor {
    MonitorLine line;
    Monitor monitor;
    int port = 0;

    // Empty when it runs, else why not.
    QString start(const QList<Station> &stations) {
        if (!line.dir.isValid())
            return QStringLiteral("no folder");
        if (QString e = line.startSensor({QStringLiteral("--address"), QStringLiteral("1,2")});
            !e.isEmpty())
            return e;
        port = loopback::freePort();
        const QString config = line.writeConfig(
            QStringLiteral("line1.toml"), QStringLiteral("timeout_ms = 100\nretries = 0"),
            QStringLiteral("[http]\nlisten = \"127.0.0.1:%1\"\n").arg(port), stations);
        if (config.isEmpty() || !monitor.start(config))
            return QStringLiteral("the monitor did not start");
        if (!monitor.waitForLog(QStringLiteral("sensor tank-b (address 2) online")))
            return monitor.logNow();
        return {};
    }
    qsizetype rows() { return storedRows(line.storePath()).size(); }
};
