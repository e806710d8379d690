// monitor --config FILE with an [mqtt] section, run as the real program against the virtual
// sensor serving two stations and Debian's mosquitto started on a free loopback port, with
// mosquitto_sub as the consumer: what reaches the broker is compared with what the store holds.
// One broker and one store serve the whole story: the first run's topics and payloads, a muted
// station's availability, SIGTERM's clean end, then a second run over the same store that is
// killed (the broker's last will).
#include "tests/cli/MonitorFixture.h"
#include "tests/support/RequirePeer.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <csignal>
#include <map>
#include <set>

namespace {

struct Tank {
    QString name;
    int address;
    int phHundredths; // what the sensor reports for the pH set through its control
};
const QList<Tank> kTanks{{QStringLiteral("tank-1"), 1, 742}, {QStringLiteral("tank-2"), 2, 424}};

// mosquitto_sub -v on everything, its lines as (topic, payload) in the order received.
struct Subscriber {
    QProcess process;
    QByteArray out;
    QList<QPair<QString, QByteArray>> messages() {
        out += process.readAllStandardOutput();
        QList<QPair<QString, QByteArray>> list;
        for (const QByteArray &line : out.split('\n')) {
            const int space = line.indexOf(' ');
            if (space > 0)
                list.append({QString::fromUtf8(line.left(space)), line.mid(space + 1)});
        }
        return list;
    }
    QList<QByteArray> payloadsOf(const QString &topic) {
        QList<QByteArray> list;
        for (const auto &[t, payload] : messages())
            if (t == topic)
                list.append(payload);
        return list;
    }
};

QString topic(const QString &sensor, const char *leaf) {
    return QStringLiteral("%1/%2/%3").arg(kPrefix, sensor, QLatin1String(leaf));
}

// The line's config: the two tanks every intervalMs, published as mqttKeys (the url and the rest
// of [mqtt] but the prefix and client id) say.
QString writeConfig(const MonitorLine &line, const QString &mqttKeys, int intervalMs) {
    QList<Station> stations;
    for (const Tank &t : kTanks)
        stations.append({t.name, t.address, intervalMs});
    return line.writeConfig(QStringLiteral("line1.toml"),
                            QStringLiteral("timeout_ms = 100\nretries = 0\noffline_after = 3"),
                            MonitorLine::mqttSection(mqttKeys), stations);
}

// A consumer whose session the broker keeps (clean session off, QoS 1) while it is away.
const QStringList kConsumer{QStringLiteral("-c"), QStringLiteral("-i"), QStringLiteral("consumer")};

// Broker lines that keep the consumer's session and its queue, however long, across a restart.
QString keptSessions(const TestBroker &broker) {
    return QStringLiteral("persistence true\npersistence_location %1/\nmax_queued_messages 0")
        .arg(broker.dir());
}

// What the consumer's kept session holds of the state topics against the store's readings: each
// sensor's, in seq order with no gap (the duplicates that QoS 1 allows dropped by seq), and none
// the store does not hold. Empty when they match, else what differs.
QString consumerMatchesStore(const TestBroker &broker, const QString &storePath,
                             const QStringList &subOptions) {
    std::map<QString, std::vector<qint64>> stored;
    std::size_t total = 0;
    for (const Tank &s : kTanks) {
        for (const auto &r : readingsOf(storePath, s.name))
            stored[s.name].push_back(r.seq);
        total += stored[s.name].size();
    }
    Subscriber sub;
    sub.process.start(QStringLiteral("mosquitto_sub"),
                      QStringList{QStringLiteral("-h"), QStringLiteral("127.0.0.1"),
                                  QStringLiteral("-p"), QString::number(broker.port()),
                                  QStringLiteral("-q"), QStringLiteral("1"), QStringLiteral("-t"),
                                  kPrefix + QStringLiteral("/+/state"), QStringLiteral("-v")} +
                          kConsumer + subOptions);
    if (!sub.process.waitForStarted(5000))
        return QStringLiteral("mosquitto_sub does not start");
    // Counted without the duplicates that QoS 1 allows: they would make the count whole while the
    // last readings are still on their way.
    const auto distinctReceived = [&] {
        std::set<std::pair<QString, qint64>> seen;
        for (const auto &[t, payload] : sub.messages())
            seen.emplace(t.section(QLatin1Char('/'), -2, -2),
                         QJsonDocument::fromJson(payload).object().value("seq").toInteger());
        return seen.size();
    };
    waitUntil([&] { return distinctReceived() >= total; }, 20000);
    QTest::qWait(500); // anything beyond what the store holds would come now
    sub.process.terminate();
    sub.process.waitForFinished(5000);
    std::map<QString, std::vector<qint64>> received;
    for (const auto &[t, payload] : sub.messages()) {
        const QString sensor = t.section(QLatin1Char('/'), -2, -2);
        const qint64 seq = QJsonDocument::fromJson(payload).object().value("seq").toInteger();
        std::vector<qint64> &seqs = received[sensor];
        if (!seqs.empty() && seq <= seqs.back()) {
            if (std::find(seqs.begin(), seqs.end(), seq) == seqs.end())
                return QStringLiteral("%1: seq %2 after %3").arg(sensor).arg(seq).arg(seqs.back());
            continue; // a duplicate
        }
        seqs.push_back(seq);
    }
    if (received != stored) {
        QString text;
        for (const auto &[sensor, seqs] : received)
            text += QStringLiteral("%1: %2 received, %3 stored; ")
                        .arg(sensor)
                        .arg(seqs.size())
                        .arg(stored[sensor].size());
        return text + QStringLiteral("(%1 sensors received)").arg(received.size());
    }
    return {};
}

int hundredths(const QJsonValue &v) {
    return int(std::lround(v.toDouble() * 100));
}

} // namespace

class tst_MonitorMqtt : public QObject {
    Q_OBJECT
private slots:
    void publishesWhatTheStoreHolds();
    void outageLosesNoReading_data();
    void outageLosesNoReading();
    void refusedThenFixedLosesNoReading_data();
    void refusedThenFixedLosesNoReading();
};

void tst_MonitorMqtt::publishesWhatTheStoreHolds() {
    MonitorLine line;
    TestBroker &broker = line.broker;
    QX_REQUIRE_PEER(broker.ok(), broker.error());
    QVERIFY2(broker.start(), qPrintable(broker.error()));
    const QString started = line.startSensor({"--address", "1,2", "--stdin-control"});
    QVERIFY2(started.isEmpty(), qPrintable(started));
    SimulatorProcess &sim = line.sim;
    QVERIFY2(sim.control(QStringLiteral("ph 2 4.00")), qPrintable(sim.errorString()));
    const QString storePath = line.storePath();

    const QString configPath =
        writeConfig(line, line.plainUrl() + QStringLiteral("\nhome_assistant = true"), 300);
    QVERIFY(!configPath.isEmpty());

    Subscriber sub;
    QVERIFY(broker.startSubscriber(sub.process, "#", QStringLiteral("consumer")));

    Monitor monitor;
    QVERIFY(monitor.start(configPath));

    // A few seconds of readings of both stations.
    QVERIFY2(waitUntil(
                 [&] {
                     return sub.payloadsOf(topic("tank-1", "state")).size() >= 8 &&
                            sub.payloadsOf(topic("tank-2", "state")).size() >= 8;
                 },
                 30000),
             qPrintable(monitor.logNow()));
    QVERIFY2(monitor.logNow().contains(
                 QStringLiteral("connected to the MQTT broker at mqtt://127.0.0.1:%1")
                     .arg(broker.port())),
             qPrintable(monitor.log));

    const QString statusTopic = kPrefix + QStringLiteral("/status");
    QCOMPARE(sub.payloadsOf(statusTopic).value(0), QByteArray("online"));
    const auto messages = sub.messages();
    for (const Tank &s : kTanks) {
        // "offline" until the sensor answers in this run (unless it answered before the
        // connect), then "online".
        const QList<QByteArray> availability = sub.payloadsOf(topic(s.name, "availability"));
        QVERIFY2(availability == (QList<QByteArray>{"offline", "online"}) ||
                     availability == QList<QByteArray>{"online"},
                 availability.join(' ').constData());
        // Both discovery configs, each before the station's first reading.
        int firstState = -1;
        for (int k = 0; k < messages.size() && firstState < 0; ++k)
            if (messages[k].first == topic(s.name, "state"))
                firstState = k;
        for (const QString &kind : {QStringLiteral("ph"), QStringLiteral("temperature")}) {
            const QString id = QStringLiteral("%1_%2_%3").arg(kClientId, s.name, kind);
            const QString discovery = QStringLiteral("homeassistant/sensor/%1/config").arg(id);
            int at = -1;
            for (int k = 0; k < messages.size() && at < 0; ++k)
                if (messages[k].first == discovery)
                    at = k;
            QVERIFY2(at >= 0 && at < firstState, qPrintable(discovery));
            QJsonParseError error;
            const QJsonObject o = QJsonDocument::fromJson(messages[at].second, &error).object();
            QCOMPARE(error.error, QJsonParseError::NoError);
            QCOMPARE(o.value("state_topic").toString(), topic(s.name, "state"));
            QCOMPARE(o.value("unique_id").toString(), id);
            QCOMPARE(o.value("device_class").toString(), kind);
            QCOMPARE(o.value("state_class").toString(), QStringLiteral("measurement"));
            QVERIFY(o.value("value_template").toString().contains(kind));
            QStringList availability;
            for (const QJsonValue &a : o.value("availability").toArray())
                availability << a.toObject().value("topic").toString();
            QCOMPARE(availability, (QStringList{statusTopic, topic(s.name, "availability")}));
            const QJsonObject device = o.value("device").toObject();
            QCOMPARE(device.value("model").toString(), QStringLiteral("QX7305T"));
            QCOMPARE(device.value("name").toString(), s.name);
        }
    }

    // tank-2 unplugged: its availability goes offline (retained), and online again when it
    // answers.
    QVERIFY2(sim.control(QStringLiteral("mute 2")), qPrintable(sim.errorString()));
    const auto tank2Is = [&](const QByteArray &state) {
        const QList<QByteArray> seen = sub.payloadsOf(topic("tank-2", "availability"));
        return !seen.isEmpty() && seen.last() == state;
    };
    QVERIFY2(waitUntil([&] { return tank2Is("offline"); }, 20000), qPrintable(monitor.logNow()));
    QCOMPARE(broker.receiveOne(topic("tank-2", "availability").toUtf8(), 5000),
             topic("tank-2", "availability").toUtf8() + " offline");
    QVERIFY2(sim.control(QStringLiteral("unmute 2")), qPrintable(sim.errorString()));
    QVERIFY2(waitUntil([&] { return tank2Is("online"); }, 20000), qPrintable(monitor.logNow()));
    // A consumer that comes later finds the status and availability kept by the broker.
    QCOMPARE(broker.receiveOne(statusTopic.toUtf8(), 5000), statusTopic.toUtf8() + " online");
    QCOMPARE(broker.receiveOne(topic("tank-1", "availability").toUtf8(), 5000),
             topic("tank-1", "availability").toUtf8() + " online");

    // SIGTERM: exit 0, status offline kept by the broker, and every reading the store holds
    // was acknowledged before the end.
    QVERIFY2(monitor.stop(), qPrintable(monitor.logNow()));
    QCOMPARE(broker.receiveOne(statusTopic.toUtf8(), 5000), statusTopic.toUtf8() + " offline");
    QVERIFY(waitUntil([&] { return sub.payloadsOf(statusTopic).size() >= 2; }, 5000));
    QCOMPARE(sub.payloadsOf(statusTopic).value(1), QByteArray("offline"));

    // Each state message against its row in the store: time, seq, address and values; each
    // reading once, none the store lacks, and no failed poll (the muted polls' rows).
    std::map<QString, qint64> lastSeqOfFirstRun;
    for (const Tank &s : kTanks) {
        const auto rows = readingsOf(storePath, s.name);
        QVERIFY(!rows.empty());
        QVERIFY(std::all_of(rows.begin(), rows.end(), [](const auto &r) { return r.published; }));
        const QList<QByteArray> states = sub.payloadsOf(topic(s.name, "state"));
        QCOMPARE(qsizetype(rows.size()), states.size());
        for (std::size_t k = 0; k < rows.size(); ++k) {
            const QJsonObject o = QJsonDocument::fromJson(states[qsizetype(k)]).object();
            const store::StoredReading &r = rows[k];
            QCOMPARE(o.value("seq").toInteger(), r.seq);
            QCOMPARE(QDateTime::fromString(o.value("time").toString(), Qt::ISODateWithMs)
                         .toMSecsSinceEpoch(),
                     r.timeMs);
            QVERIFY(o.value("time").toString().endsWith(QLatin1Char('Z')));
            QCOMPARE(o.value("address").toInt(), s.address);
            QCOMPARE(hundredths(o.value("ph")), s.phHundredths);
            QCOMPARE(o.value("raw").toInt(), s.phHundredths);
            QCOMPARE(hundredths(o.value("temperature")), 2500);
            QCOMPARE(hundredths(o.value("coefficient")), 100);
        }
        lastSeqOfFirstRun[s.name] = rows.back().seq;
    }
    // The muted station's failed polls are rows without a message: its seqs have a gap.
    {
        const auto rows = readingsOf(storePath, QStringLiteral("tank-2"));
        bool gap = false;
        for (std::size_t k = 1; k < rows.size(); ++k)
            gap = gap || rows[k].seq != rows[k - 1].seq + 1;
        QVERIFY(gap);
    }

    // A second run over the same store: nothing acknowledged goes again, the sequence goes on;
    // then killed, the broker tells the consumers with the last will.
    const qsizetype statesBefore = sub.payloadsOf(topic("tank-1", "state")).size();
    QVERIFY(monitor.start(configPath));
    QVERIFY2(
        waitUntil(
            [&] { return sub.payloadsOf(topic("tank-1", "state")).size() >= statesBefore + 3; },
            30000),
        qPrintable(monitor.logNow()));
    QCOMPARE(sub.payloadsOf(statusTopic).value(2), QByteArray("online"));
    const QList<QByteArray> states = sub.payloadsOf(topic("tank-1", "state"));
    QCOMPARE(QJsonDocument::fromJson(states[statesBefore]).object().value("seq").toInteger(),
             lastSeqOfFirstRun["tank-1"] + 1);
    QVERIFY(monitor.kill());
    QCOMPARE(broker.receiveOne(statusTopic.toUtf8(), 5000), statusTopic.toUtf8() + " offline");
    sub.process.terminate();
    sub.process.waitForFinished(5000);
}

void tst_MonitorMqtt::outageLosesNoReading_data() {
    QTest::addColumn<QStringList>("faults");
    QTest::newRow("sound line") << QStringList{};
    QTest::newRow("corrupt and dropped replies")
        << QStringList{"--corrupt", "0.05", "--drop", "0.05"};
}

void tst_MonitorMqtt::outageLosesNoReading() {
    // The broker is stopped for some twenty seconds, the monitor restarted during the outage, and
    // the broker started again on the same port. The consumer's session is kept by the broker
    // (persistence on, no queue limit), so it gets every state message published in the end.
    QFETCH(QStringList, faults);
    MonitorLine line;
    TestBroker &broker = line.broker;
    QX_REQUIRE_PEER(broker.ok(), broker.error());
    broker.setExtraConfig(keptSessions(broker));
    QVERIFY2(broker.start(), qPrintable(broker.error()));
    // Makes the consumer's session.
    broker.receiveOne((kPrefix + QStringLiteral("/+/state")).toUtf8(), 1000, kConsumer);

    const QString started = line.startSensor(QStringList{"--address", "1,2"} + faults);
    QVERIFY2(started.isEmpty(), qPrintable(started));
    const QString storePath = line.storePath();
    const QString configPath = writeConfig(line, line.plainUrl(), 200);
    QVERIFY(!configPath.isEmpty());

    Monitor monitor;
    QVERIFY(monitor.start(configPath));
    QVERIFY2(waitUntil([&] { return publishedCount(storePath) >= 10; }, 20000),
             qPrintable(monitor.logNow()));

    broker.stop();
    QVERIFY2(waitUntil(
                 [&] {
                     return monitor.logNow().contains(
                         QStringLiteral("disconnected from the MQTT broker"));
                 },
                 10000),
             qPrintable(monitor.log));
    // Readings taken while the broker is away wait in the store.
    QVERIFY2(waitUntil([&] { return unpublished(storePath) >= 10; }, 20000),
             qPrintable(monitor.logNow()));
    QVERIFY2(monitor.stop(), qPrintable(monitor.logNow()));
    // Restarted during the outage: its connect fails, and it polls on into the store.
    const qsizetype waitingAtRestart = unpublished(storePath);
    QVERIFY(monitor.start(configPath));
    const auto pollsWithoutBroker = [&] {
        if (!monitor.logNow().contains(QStringLiteral("cannot connect to the MQTT broker")) ||
            unpublished(storePath) < waitingAtRestart + 10)
            return false;
        for (const Tank &s : kTanks)
            if (readingsOf(storePath, s.name).size() < 20)
                return false;
        return true;
    };
    QVERIFY2(waitUntil(pollsWithoutBroker, 30000), qPrintable(monitor.log));
    QVERIFY2(!allPublished(storePath), qPrintable(monitor.logNow()));
    QVERIFY2(broker.start(), qPrintable(broker.error()));
    // Reconnected, the backlog announced and drained.
    QVERIFY2(waitUntil([&] { return monitor.logNow().contains(QStringLiteral("backlog drained")); },
                       30000),
             qPrintable(monitor.log));
    QVERIFY2(QRegularExpression(QStringLiteral("publishing \\d+ stored readings?\n"))
                 .match(monitor.log)
                 .hasMatch(),
             qPrintable(monitor.log));
    // Live readings go on after the backlog.
    const qsizetype publishedAtDrain = publishedCount(storePath);
    QVERIFY2(waitUntil([&] { return publishedCount(storePath) > publishedAtDrain; }, 10000),
             qPrintable(monitor.logNow()));
    QVERIFY2(monitor.stop(), qPrintable(monitor.logNow()));
    QVERIFY(allPublished(storePath));

    for (const Tank &s : kTanks)
        QVERIFY(readingsOf(storePath, s.name).size() >= 20);
    const QString mismatch = consumerMatchesStore(broker, storePath, {});
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
}

void tst_MonitorMqtt::refusedThenFixedLosesNoReading_data() {
    QTest::addColumn<bool>("tls");
    QTest::addColumn<QString>("reason"); // in the one line that tells the refusal
    QTest::newRow("wrong password") << false << QStringLiteral("not authori");
    QTest::newRow("wrong CA") << true << QStringLiteral("failed verification");
}

void tst_MonitorMqtt::refusedThenFixedLosesNoReading() {
    // The broker refuses the monitor (a wrong password, or a broker certificate its ca_file does
    // not vouch for) while the monitor is retrying: one log line, readings kept in the store; once
    // the config is fixed and the monitor restarted, they all arrive.
    QFETCH(bool, tls);
    QFETCH(QString, reason);
    MonitorLine line;
    TestBroker &broker = line.broker;
    QX_REQUIRE_PEER(broker.ok(), broker.error());
    const QTemporaryDir &dir = line.dir;
    QVERIFY(dir.isValid());
    const QString user = QStringLiteral("logger");
    const QString rightPassword = QStringLiteral("pH-right-7f3a");
    const QString wrongPassword = QStringLiteral("pH-wrong-91cd");
    const QString passwordPath = dir.filePath(QStringLiteral("line1.mqtt-password"));
    const auto writePassword = [&](const QString &password) {
        QFile f(passwordPath);
        return f.open(QIODevice::WriteOnly) && f.write(password.toUtf8() + '\n') > 0 &&
               f.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    };
    const QString passwords = broker.makePasswordFile(user, rightPassword);
    QVERIFY2(!passwords.isEmpty(), qPrintable(broker.error()));
    broker.setExtraConfig(
        keptSessions(broker) +
        QStringLiteral("\npassword_file %1\nallow_anonymous false").arg(passwords));
    QStringList subOptions{QStringLiteral("-u"), user, QStringLiteral("-P"), rightPassword};
    const QString ca = QDir(broker.dir()).filePath(QStringLiteral("ca.pem"));
    if (tls) {
        QVERIFY2(broker.makeCertificates(), qPrintable(broker.error()));
        broker.setTls(ca, QDir(broker.dir()).filePath(QStringLiteral("server.pem")),
                      QDir(broker.dir()).filePath(QStringLiteral("server.key")));
        subOptions << QStringLiteral("--cafile") << ca;
    }
    QVERIFY2(broker.start(), qPrintable(broker.error()));
    broker.receiveOne((kPrefix + QStringLiteral("/+/state")).toUtf8(), 1000,
                      kConsumer + subOptions); // makes the consumer's session

    const QString started = line.startSensor({"--address", "1,2"});
    QVERIFY2(started.isEmpty(), qPrintable(started));
    const QString storePath = line.storePath();
    const auto mqttLines = [&](const QString &caFile) {
        QString lines =
            QStringLiteral("username = \"%1\"\npassword_file = \"%2\"\n").arg(user, passwordPath);
        if (tls)
            lines += QStringLiteral("url = \"mqtts://localhost:%1\"\nca_file = \"%2\"")
                         .arg(broker.port())
                         .arg(caFile);
        else
            lines += line.plainUrl();
        return lines;
    };
    QVERIFY(writePassword(tls ? rightPassword : wrongPassword));
    const QString otherCa = QDir(broker.dir()).filePath(QStringLiteral("other-ca.pem"));
    QVERIFY(!writeConfig(line, mqttLines(tls ? otherCa : ca), 200).isEmpty());

    const qsizetype connectsBefore = broker.log().count("New connection from");
    Monitor monitor;
    QVERIFY(monitor.start(dir.filePath(QStringLiteral("line1.toml"))));
    // Tried at 0, 1, 3 and 7 s: four refusals, one line.
    QVERIFY2(waitUntil(
                 [&] {
                     return broker.log().count("New connection from") >= connectsBefore + 4 &&
                            readingsOf(storePath).size() >= 20;
                 },
                 20000),
             qPrintable(monitor.logNow() + QString::fromUtf8(broker.log())));
    const QStringList refusals =
        monitor.logNow().split(QLatin1Char('\n')).filter(QStringLiteral("MQTT broker"));
    QVERIFY2(refusals.size() == 1, qPrintable(monitor.log));
    QVERIFY2(refusals[0].contains(QStringLiteral("cannot connect to the MQTT broker")) &&
                 refusals[0].contains(reason, Qt::CaseInsensitive),
             qPrintable(refusals[0]));
    QVERIFY2(!monitor.log.contains(wrongPassword) && !monitor.log.contains(rightPassword),
             qPrintable(monitor.log));
    QVERIFY(readingsOf(storePath, {}).size() >= 20);
    QVERIFY(!allPublished(storePath));
    QVERIFY2(monitor.stop(), qPrintable(monitor.logNow()));

    // Fixed: every reading taken meanwhile arrives.
    QVERIFY(writePassword(rightPassword));
    QVERIFY(!writeConfig(line, mqttLines(ca), 200).isEmpty());
    QVERIFY(monitor.start(dir.filePath(QStringLiteral("line1.toml"))));
    QVERIFY2(waitUntil([&] { return monitor.logNow().contains(QStringLiteral("backlog drained")); },
                       20000),
             qPrintable(monitor.log));
    QVERIFY2(monitor.stop(), qPrintable(monitor.logNow()));
    QVERIFY(allPublished(storePath));
    const QString mismatch = consumerMatchesStore(broker, storePath, subOptions);
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
}

QTEST_GUILESS_MAIN(tst_MonitorMqtt)
#include "tst_monitormqtt.moc"
