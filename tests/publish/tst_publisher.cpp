// The publishing of the store's readings over a fake broker session: the state payload as
// consumers read it, rows marked published only when acknowledged and never sent again after
// that, rows not acknowledged sent again after a reconnect, a backlog cut by disconnects and a
// restart that ends complete and in order with a bounded number in flight, acknowledgements
// marked a batch at a time, the loop's rows published from the copies it hands over yet in order
// with the backlog, the retained status, availability and discovery messages, and the log's
// lines.
#include "FakeSession.h"
#include "publish/Payloads.h"
#include "publish/Publisher.h"
#include "tests/support/StoreRows.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <iterator>
#include <map>
#include <set>

using publish::Publisher;
using store::ReadingStore;
using store::StoredReading;

namespace {

const SensorRecord kRecord{742, 742, 2500, 100};

publish::PublisherSettings settings(bool homeAssistant = false) {
    publish::PublisherSettings s;
    s.broker = QStringLiteral("mqtt://broker.test:1883");
    s.prefix = QStringLiteral("plant/line1");
    s.clientId = QStringLiteral("box7-line1");
    s.homeAssistant = homeAssistant;
    s.sensors = {{QStringLiteral("tank-a"), 1}, {QStringLiteral("tank-b"), 2}};
    s.maxInFlight = 20;
    s.batchRows = 50; // small, so that a backlog takes many batches
    return s;
}

// The sensor a state topic belongs to, or empty for another topic.
QString stateSensor(const QByteArray &topic) {
    const QByteArray prefix = "plant/line1/";
    if (!topic.startsWith(prefix) || !topic.endsWith("/state"))
        return {};
    return QString::fromUtf8(topic.mid(prefix.size(), topic.size() - prefix.size() - 6));
}

qint64 seqOf(const SentMessage &m) {
    return QJsonDocument::fromJson(m.payload).object().value(QStringLiteral("seq")).toInteger();
}

// Per sensor, the seqs of the state messages sent, in the order sent; of one connection, or of
// all (0).
std::map<QString, std::vector<qint64>> sentSeqs(const FakeSession &session, int connection = 0) {
    std::map<QString, std::vector<qint64>> out;
    for (const SentMessage &m : session.sent) {
        const QString sensor = stateSensor(m.topic);
        if (!sensor.isEmpty() && (connection == 0 || m.connection == connection))
            out[sensor].push_back(seqOf(m));
    }
    return out;
}

int stateCount(const FakeSession &session) {
    return static_cast<int>(
        std::count_if(session.sent.begin(), session.sent.end(),
                      [](const SentMessage &m) { return !stateSensor(m.topic).isEmpty(); }));
}

std::vector<SentMessage> withTopic(const FakeSession &session, const QByteArray &topic) {
    std::vector<SentMessage> out;
    for (const SentMessage &m : session.sent)
        if (m.topic == topic)
            out.push_back(m);
    return out;
}

// Adds rows of tank-a and tank-b in turn; every failEvery-th one a failed poll (0: none).
// Returns the seqs of the rows with values, per sensor.
std::map<QString, std::vector<qint64>> addRows(ReadingStore &store, int count, int failEvery = 0) {
    static qint64 time = 1797148800000;
    std::map<QString, std::vector<qint64>> good;
    for (int i = 0; i < count; ++i) {
        const bool failed = failEvery > 0 && i % failEvery == failEvery - 1;
        const QString sensor = i % 2 ? QStringLiteral("tank-b") : QStringLiteral("tank-a");
        const store::Appended row = appendRow(store, time++, sensor, i % 2 + 1,
                                              failed ? std::nullopt : std::optional(kRecord),
                                              failed ? QStringLiteral("no reply") : QString());
        if (!row)
            qFatal("append failed");
        if (!failed)
            good[sensor].push_back(row.row->seq);
    }
    return good;
}

// Appends readings of tank-a and tank-b in turn and returns them as the loop hands them over,
// each a copy whose time is a minute after the stored one: a message carrying that time was
// sent from the copy, one carrying the stored time was read back from the store.
std::vector<StoredReading> addHanded(ReadingStore &store, int count) {
    static qint64 time = 1797152400000;
    std::vector<StoredReading> out;
    for (int i = 0; i < count; ++i) {
        StoredReading r;
        r.timeMs = time++;
        r.sensor = i % 2 ? QStringLiteral("tank-b") : QStringLiteral("tank-a");
        r.address = i % 2 + 1;
        r.record = kRecord;
        const store::Appended row = appendRow(store, r.timeMs, r.sensor, r.address, r.record, {});
        if (!row)
            qFatal("append failed");
        r.id = row.row->id;
        r.seq = row.row->seq;
        r.timeMs += 60000;
        out.push_back(r);
    }
    return out;
}

qint64 timeOf(const SentMessage &m) {
    return QDateTime::fromString(
               QJsonDocument::fromJson(m.payload).object().value(QStringLiteral("time")).toString(),
               Qt::ISODateWithMs)
        .toMSecsSinceEpoch();
}

// The state message of a sensor's seq, the last sent; nullptr when none was.
const SentMessage *stateOf(const FakeSession &session, const StoredReading &row) {
    for (auto m = session.sent.rbegin(); m != session.sent.rend(); ++m)
        if (stateSensor(m->topic) == row.sensor && seqOf(*m) == row.seq)
            return &*m;
    return nullptr;
}

// Per sensor, the seqs the store holds as published.
std::map<QString, std::set<qint64>> publishedSeqs(const ReadingStore &store) {
    std::map<QString, std::set<qint64>> out;
    for (const StoredReading &r : store.rows())
        if (r.published)
            out[r.sensor].insert(r.seq);
    return out;
}

// Per sensor, the seqs of the state messages the broker acknowledged.
std::map<QString, std::set<qint64>> acknowledgedSeqs(const FakeSession &session) {
    std::map<QString, std::set<qint64>> out;
    for (const SentMessage &m : session.sent)
        if (session.acknowledged.count(m.id) && !stateSensor(m.topic).isEmpty())
            out[stateSensor(m.topic)].insert(seqOf(m));
    return out;
}

// Per sensor, the seqs of rows, in their order.
std::map<QString, std::vector<qint64>> seqsOf(const std::vector<StoredReading> &rows) {
    std::map<QString, std::vector<qint64>> out;
    for (const StoredReading &r : rows)
        out[r.sensor].push_back(r.seq);
    return out;
}

} // namespace

class TstPublisher : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    int m_stores = 0;
    QStringList m_log;
    std::function<void(const QString &)> logger() {
        return [this](const QString &line) { m_log.append(line); };
    }
    std::unique_ptr<ReadingStore> newStore() {
        QString error;
        auto store =
            ReadingStore::open(m_dir.filePath(QStringLiteral("s%1.sqlite").arg(++m_stores)),
                               ReadingStore::Mode::ReadWrite, &error);
        if (!store)
            qWarning("%s", qPrintable(error));
        return store;
    }

private slots:
    void initTestCase() { QVERIFY(m_dir.isValid()); }
    void init() { m_log.clear(); }

    // The payload a consumer parses: the keys in this order, hundredths exactly with at least
    // one decimal, signed values kept; nothing for a failed poll.
    void statePayload_data() {
        QTest::addColumn<SensorRecord>("record");
        QTest::addColumn<QByteArray>("values");
        QTest::newRow("example") << kRecord
                                 << QByteArray(R"("ph":7.42,"raw":742,"temperature":25.0,)"
                                               R"("coefficient":1.0})");
        QTest::newRow("small and negative")
            << SensorRecord{5, -32768, -5, 20}
            << QByteArray(R"("ph":0.05,"raw":-32768,"temperature":-0.05,"coefficient":0.2})");
        QTest::newRow("tenths and the top")
            << SensorRecord{1400, -150, -150, 65535}
            << QByteArray(R"("ph":14.0,"raw":-150,"temperature":-1.5,"coefficient":655.35})");
        QTest::newRow("a zero inside") << SensorRecord{705, 0, 2505, 250}
                                       << QByteArray(R"("ph":7.05,"raw":0,"temperature":25.05,)"
                                                     R"("coefficient":2.5})");
    }
    void statePayload() {
        QFETCH(SensorRecord, record);
        QFETCH(QByteArray, values);
        StoredReading r;
        r.timeMs = 1797148800123; // 2026-12-13T08:00:00.123Z
        r.sensor = QStringLiteral("tank-a");
        r.address = 1;
        r.seq = 1234;
        r.record = record;
        const QByteArray payload = publish::statePayload(r);
        QCOMPARE(payload, R"({"time":"2026-12-13T08:00:00.123Z","seq":1234,"address":1,)" + values);

        QJsonParseError error;
        const QJsonObject json = QJsonDocument::fromJson(payload, &error).object();
        QCOMPARE(error.error, QJsonParseError::NoError);
        QCOMPARE(json.value("ph").toDouble(), record.phHundredths / 100.0);
        QCOMPARE(json.value("temperature").toDouble(), record.temperatureHundredths / 100.0);
        QCOMPARE(json.value("coefficient").toDouble(), record.coefficientHundredths / 100.0);

        // A doubted clock's reading says so at the end, and only such a one.
        r.clockSuspect = true;
        QCOMPARE(publish::statePayload(r), payload.chopped(1) + R"(,"clock_suspect":true})");
        r.clockSuspect = false;

        r.record.reset();
        r.error = QStringLiteral("no reply");
        QVERIFY(publish::statePayload(r).isEmpty());
    }

    // Acknowledged rows are marked published and never go again, not after a restart either;
    // failed polls never go. Each state goes to its sensor's topic, not retained, at the start
    // with status and availability before it.
    void acknowledgedRowsAreNeverSentAgain() {
        auto store = newStore();
        QVERIFY(store);
        const auto good = addRows(*store, 30, 4); // 7 failed polls among them
        {
            FakeSession session;
            Publisher publisher(store->outbox(), session, settings(), logger());
            session.connect();
            session.acknowledgeAll();
            QCOMPARE(sentSeqs(session), good);
            QCOMPARE(stateCount(session), 23);
            for (const SentMessage &m : session.sent) {
                if (stateSensor(m.topic).isEmpty())
                    continue;
                QVERIFY(!m.retain);
                const QJsonObject json = QJsonDocument::fromJson(m.payload).object();
                QCOMPARE(json.value("address").toInt(),
                         stateSensor(m.topic) == QLatin1String("tank-a") ? 1 : 2);
            }
            QCOMPARE(publisher.inFlight(), 0);
        }
        QCOMPARE(store->outbox().unpublishedCount(), 0);
        for (const StoredReading &r : store->rows())
            QCOMPARE(r.published, r.record.has_value()); // failed polls never published

        // A restart: a new publisher, on its own connection to the file as it may be in a thread
        // of its own, sends nothing old, only the row the writer adds, which it then marks.
        QString error;
        auto own = ReadingStore::open(m_dir.filePath(QStringLiteral("s%1.sqlite").arg(m_stores)),
                                      ReadingStore::Mode::ReadWrite, &error);
        QVERIFY2(own, qPrintable(error));
        FakeSession session;
        Publisher publisher(own->outbox(), session, settings(), logger());
        session.connect();
        QCOMPARE(stateCount(session), 0);
        const auto added = addRows(*store, 1);
        publisher.newRows();
        QCOMPARE(sentSeqs(session), added);
        session.acknowledgeAll();
        publisher.markAcknowledged(); // the owner's timer
        QCOMPARE(store->outbox().unpublishedCount(), 0);
    }

    // Not acknowledged: not marked, and sent again after the reconnect, oldest first; an
    // acknowledgement out of order marks only its own row. Rows stored while disconnected, or
    // while the session refuses more, go once it takes them.
    void unacknowledgedRowsGoAgainAfterReconnect() {
        auto store = newStore();
        QVERIFY(store);
        addRows(*store, 6);
        FakeSession session;
        Publisher publisher(store->outbox(), session, settings(), logger());
        session.connect();
        QCOMPARE(stateCount(session), 6);
        // The broker acknowledges tank-a's second reading (seq 2) only.
        const auto second =
            std::find_if(session.sent.begin(), session.sent.end(), [](const SentMessage &m) {
                return stateSensor(m.topic) == "tank-a" && seqOf(m) == 2;
            });
        QVERIFY(second != session.sent.end());
        session.acknowledge(second->id);
        session.drop();
        QCOMPARE(store->outbox().unpublishedCount(), 5);
        QCOMPARE(publisher.inFlight(), 0);

        addRows(*store, 2); // while disconnected
        publisher.newRows();
        session.connect();
        using Seqs = std::vector<qint64>;
        QCOMPARE(sentSeqs(session, 2), (std::map<QString, Seqs>{{"tank-a", Seqs{1, 3, 4}},
                                                                {"tank-b", Seqs{1, 2, 3, 4}}}));
        session.acknowledgeAll();
        publisher.markAcknowledged();
        QCOMPARE(store->outbox().unpublishedCount(), 0);

        session.refuse = true;
        addRows(*store, 2);
        publisher.newRows();
        QCOMPARE(stateCount(session), 6 + 7);
        session.refuse = false;
        publisher.newRows();
        QCOMPARE(stateCount(session), 6 + 7 + 2);
        session.acknowledgeAll();
        publisher.markAcknowledged();
        QCOMPARE(store->outbox().unpublishedCount(), 0);
    }

    // A backlog of thousands, cut by disconnects after varying numbers of acknowledgements, with
    // new rows coming meanwhile and a restart in the middle: at most maxInFlight readings wait
    // for their acknowledgement; in each connection each sensor's readings go in seq order, at
    // most once; an acknowledged reading never goes again; and in the end every reading with
    // values went, and nothing else.
    void disconnectedMidBacklogResumes() {
        auto store = newStore();
        QVERIFY(store);
        auto expected = addRows(*store, 3000, 7);
        const auto addMore = [&](int count) {
            for (auto &[sensor, seqs] : addRows(*store, count, 7))
                expected[sensor].insert(expected[sensor].end(), seqs.begin(), seqs.end());
        };

        auto session = std::make_unique<FakeSession>();
        auto publisher =
            std::make_unique<Publisher>(store->outbox(), *session, settings(), logger());
        std::map<QString, std::vector<qint64>> seen;      // over all connections and sessions
        std::map<QString, std::set<qint64>> acknowledged; // seqs
        const auto closeConnection = [&](FakeSession &s) {
            QVERIFY(s.peakReadingsOutstanding <= 20);
            for (const auto &[sensor, seqs] : sentSeqs(s, s.connections)) {
                QVERIFY2(std::is_sorted(seqs.begin(), seqs.end()) &&
                             std::adjacent_find(seqs.begin(), seqs.end()) == seqs.end(),
                         qPrintable(sensor));
                for (const qint64 seq : seqs)
                    QVERIFY2(!acknowledged[sensor].count(seq),
                             qPrintable(
                                 QStringLiteral("%1 %2 sent after its ack").arg(sensor).arg(seq)));
                seen[sensor].insert(seen[sensor].end(), seqs.begin(), seqs.end());
            }
            for (const SentMessage &m : s.sent)
                if (m.connection == s.connections && s.acknowledged.count(m.id) &&
                    !stateSensor(m.topic).isEmpty())
                    acknowledged[stateSensor(m.topic)].insert(seqOf(m));
        };
        const int acknowledgements[] = {500, 37, 0, 1200, 1, 333};
        for (std::size_t round = 0; round < std::size(acknowledgements); ++round) {
            if (round == 3) { // a restart: a new publisher and session over the same store
                publisher.reset();
                session = std::make_unique<FakeSession>();
                publisher =
                    std::make_unique<Publisher>(store->outbox(), *session, settings(), logger());
            }
            session->connect();
            QCOMPARE(publisher->inFlight(), 20);
            session->acknowledgeAll(acknowledgements[round]);
            addMore(25);
            publisher->newRows();
            session->acknowledgeAll(10);
            QVERIFY(publisher->inFlight() <= 20);
            closeConnection(*session);
            session->drop();
        }
        session->connect();
        session->acknowledgeAll();
        publisher->markAcknowledged();
        closeConnection(*session);
        QCOMPARE(session->peakReadingsOutstanding, 20);
        QCOMPARE(store->outbox().unpublishedCount(), 0);

        // Every reading arrived at least once, and only those: sorted and made unique, what
        // was seen is exactly what the store holds.
        for (auto &[sensor, seqs] : seen) {
            std::sort(seqs.begin(), seqs.end());
            seqs.erase(std::unique(seqs.begin(), seqs.end()), seqs.end());
        }
        QCOMPARE(seen, expected);
    }

    // Acknowledged rows are marked a batch at a time, in one transaction: never before their
    // acknowledgement and never one that was not acknowledged; when the owner's timer asks (it
    // is asked for once per batch), at once when a full batch waits, and at a disconnect and
    // when the publisher goes, so that what the broker took is not sent again after a reconnect
    // or a restart.
    void acknowledgementsMarkedInBatches() {
        auto store = newStore();
        QVERIFY(store);
        addRows(*store, 60);
        publish::PublisherSettings s = settings();
        s.markBatch = 15;
        FakeSession session;
        int due = 0;
        {
            Publisher publisher(store->outbox(), session, s, logger());
            publisher.setMarkDue([&] { ++due; });
            // Status and availability, retained: nothing to mark.
            const auto acknowledgeRetained = [&] {
                for (const SentMessage &m : session.sent)
                    if (m.retain && session.unacknowledged.count(m.id))
                        session.acknowledge(m.id);
            };
            session.connect();
            acknowledgeRetained();
            QCOMPARE(due, 0);
            session.acknowledgeAll(5);
            QCOMPARE(due, 1);
            QCOMPARE(publisher.unmarked(), 5);
            QCOMPARE(store->outbox().unpublishedCount(), 60);
            publisher.markAcknowledged(); // the timer
            QCOMPARE(publisher.unmarked(), 0);
            QCOMPARE(publishedSeqs(*store), acknowledgedSeqs(session));
            QCOMPARE(store->outbox().unpublishedCount(), 55);

            session.acknowledgeAll(15); // a full batch, without the timer
            QCOMPARE(due, 2);
            QCOMPARE(store->outbox().unpublishedCount(), 40);
            session.acknowledgeAll(3);
            QCOMPARE(store->outbox().unpublishedCount(), 40);
            session.drop();
            QCOMPARE(store->outbox().unpublishedCount(), 37);
            QCOMPARE(publishedSeqs(*store), acknowledgedSeqs(session));

            // None of the 23 acknowledged goes again.
            session.connect();
            acknowledgeRetained();
            session.acknowledgeAll(4);
            for (const auto &[sensor, seqs] : sentSeqs(session, 2))
                for (const qint64 seq : seqs)
                    QVERIFY(!publishedSeqs(*store)[sensor].count(seq));
        }
        QCOMPARE(store->outbox().unpublishedCount(), 33);
        QCOMPARE(publishedSeqs(*store), acknowledgedSeqs(session));
    }

    // Once a read of the store found its end, the loop's rows go from the copies it hands over,
    // at once and without being read back. A row handed while a backlog is still read from the
    // store waits its turn there, one the store gave already is not sent twice, and each sensor's
    // readings go in seq order, each once.
    void handedRowsFollowTheBacklog() {
        auto store = newStore();
        QVERIFY(store);
        FakeSession session;
        Publisher publisher(store->outbox(), session, settings(), logger());
        std::vector<StoredReading> all = addHanded(*store, 130); // the backlog: three batches
        session.connect();
        const std::vector<StoredReading> duringBacklog = addHanded(*store, 10);
        for (const StoredReading &row : duringBacklog)
            publisher.rowStored(row);
        session.acknowledgeAll(25);
        // Stored while the publisher reads its backlog, handed over only after the read that
        // found them: already sent, not again.
        const std::vector<StoredReading> raced = addHanded(*store, 4);
        session.acknowledgeAll();
        for (const StoredReading &row : raced)
            publisher.rowStored(row);
        QCOMPARE(publisher.inFlight(), 0);

        const std::vector<StoredReading> live = addHanded(*store, 6);
        for (const StoredReading &row : live) {
            publisher.rowStored(row);
            const SentMessage *m = stateOf(session, row);
            QVERIFY(m);
            QCOMPARE(timeOf(*m), row.timeMs); // the copy's
        }
        session.acknowledgeAll();
        for (const std::vector<StoredReading> *rows : {&duringBacklog, &raced})
            for (const StoredReading &row : *rows) {
                const SentMessage *m = stateOf(session, row);
                QVERIFY(m);
                QCOMPARE(timeOf(*m), row.timeMs - 60000); // read from the store
            }
        for (const auto *rows : {&duringBacklog, &raced, &live})
            all.insert(all.end(), rows->begin(), rows->end());
        QCOMPARE(sentSeqs(session), seqsOf(all));
    }

    // A broker that stops acknowledging while the loop goes on storing: at most batchRows handed
    // rows are kept, past that they are let go and read from the store again from where the
    // publisher was, so a long slow spell costs disk, not memory. Once the acknowledgements
    // come again every reading goes once, in order, and new rows are handed over again.
    void handedRowsPastTheLimitAreReadFromTheStore() {
        auto store = newStore();
        QVERIFY(store);
        FakeSession session;
        Publisher publisher(store->outbox(), session, settings(), logger());
        session.connect(); // an empty store: its end found at once
        const std::vector<StoredReading> rows = addHanded(*store, 20 + 50 + 30);
        for (const StoredReading &row : rows)
            publisher.rowStored(row);
        QCOMPARE(publisher.inFlight(), 20);
        session.acknowledgeAll();
        QCOMPARE(sentSeqs(session), seqsOf(rows));
        // The first 70 (20 in flight, 50 kept) from their copies, the rest from the store.
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const SentMessage *m = stateOf(session, rows[i]);
            QVERIFY(m);
            QCOMPARE(timeOf(*m), i < 70 ? rows[i].timeMs : rows[i].timeMs - 60000);
        }
        const std::vector<StoredReading> after = addHanded(*store, 2);
        for (const StoredReading &row : after) {
            publisher.rowStored(row);
            const SentMessage *m = stateOf(session, row);
            QVERIFY(m);
            QCOMPARE(timeOf(*m), row.timeMs);
        }
    }

    // Discovery configs go only for a sensor that has given a reading, just before its first
    // state, and again at every reconnect; they name the state and both availability topics.
    void discoveryAfterFirstReadingAndEachReconnect() {
        auto store = newStore();
        QVERIFY(store);
        FakeSession session;
        Publisher publisher(store->outbox(), session, settings(true), logger());
        session.connect();
        QVERIFY(appendRow(*store, 1, "tank-b", 2, std::nullopt, "no reply"));
        publisher.newRows();
        for (const SentMessage &m : session.sent)
            QVERIFY2(!m.topic.startsWith("homeassistant/"), m.topic.constData());

        QVERIFY(appendRow(*store, 2, "tank-a", 1, kRecord, {}));
        publisher.newRows();
        const QByteArray phTopic = "homeassistant/sensor/box7-line1_tank-a_ph/config";
        const QByteArray temperatureTopic =
            "homeassistant/sensor/box7-line1_tank-a_temperature/config";
        const std::size_t n = session.sent.size();
        QVERIFY(n >= 3);
        QCOMPARE(session.sent[n - 3].topic, phTopic);
        QCOMPARE(session.sent[n - 2].topic, temperatureTopic);
        QCOMPARE(session.sent[n - 1].topic, QByteArray("plant/line1/tank-a/state"));
        session.acknowledgeAll();
        QVERIFY(appendRow(*store, 3, "tank-a", 1, kRecord, {}));
        publisher.newRows();
        QCOMPARE(withTopic(session, phTopic).size(), std::size_t(1)); // not at every reading

        session.drop();
        session.connect();
        for (const QByteArray &topic : {phTopic, temperatureTopic}) {
            const std::vector<SentMessage> sent = withTopic(session, topic);
            QCOMPARE(sent.size(), std::size_t(2));
            QCOMPARE(sent.back().connection, 2);
            QVERIFY(sent.back().retain);
        }
        for (const SentMessage &m : session.sent)
            QVERIFY2(!m.topic.contains("tank-b_"), m.topic.constData());

        using Expected = std::map<QString, QJsonValue>;
        const std::map<QByteArray, Expected> cases{
            {phTopic,
             {{"name", "pH"},
              {"unique_id", "box7-line1_tank-a_ph"},
              {"device_class", "ph"},
              {"value_template", "{{ value_json.ph }}"},
              {"unit_of_measurement", QJsonValue::Undefined}}},
            {temperatureTopic,
             {{"name", "Temperature"},
              {"unique_id", "box7-line1_tank-a_temperature"},
              {"device_class", "temperature"},
              {"value_template", "{{ value_json.temperature }}"},
              {"unit_of_measurement", QStringLiteral("°C")}}},
        };
        for (const auto &[topic, expected] : cases) {
            QJsonParseError error;
            const QJsonObject config =
                QJsonDocument::fromJson(withTopic(session, topic).back().payload, &error).object();
            QCOMPARE(error.error, QJsonParseError::NoError);
            for (const auto &[key, value] : expected)
                QVERIFY2(config.value(key) == value, qPrintable(key));
            QCOMPARE(config.value("state_topic").toString(), "plant/line1/tank-a/state");
            QCOMPARE(config.value("state_class").toString(), "measurement");
            QCOMPARE(config.value("availability_mode").toString(), "all");
            QCOMPARE(config.value("availability").toArray(),
                     (QJsonArray{QJsonObject{{"topic", "plant/line1/status"}},
                                 QJsonObject{{"topic", "plant/line1/tank-a/availability"}}}));
            const QJsonObject device = config.value("device").toObject();
            QCOMPARE(device.value("name").toString(), "tank-a");
            QCOMPARE(device.value("model").toString(), "QX7305T");
            QCOMPARE(device.value("identifiers").toArray(), QJsonArray{"box7-line1_tank-a"});
        }

        // Without home_assistant, never any.
        FakeSession plain;
        Publisher withoutDiscovery(store->outbox(), plain, settings(false), logger());
        QVERIFY(appendRow(*store, 4, "tank-a", 1, kRecord, {}));
        plain.connect();
        QVERIFY(stateCount(plain) > 0);
        for (const SentMessage &m : plain.sent)
            QVERIFY2(!m.topic.startsWith("homeassistant/"), m.topic.constData());
    }

    // Status "online" first at every connect; each sensor's availability retained as the loop
    // last said, "offline" before it said anything; a change goes at once when connected, and
    // at the next connect when not.
    void availabilityFollowsTheLoop() {
        auto store = newStore();
        QVERIFY(store);
        FakeSession session;
        Publisher publisher(store->outbox(), session, settings(), logger());
        const auto last = [&](const QByteArray &topic) {
            const std::vector<SentMessage> sent = withTopic(session, topic);
            return sent.empty() ? QByteArray() : sent.back().payload;
        };
        const QByteArray a = "plant/line1/tank-a/availability";
        const QByteArray b = "plant/line1/tank-b/availability";
        session.connect();
        QCOMPARE(session.sent.at(0).topic, QByteArray("plant/line1/status"));
        QCOMPARE(session.sent.at(0).payload, QByteArray("online"));
        for (const SentMessage &m : session.sent)
            QVERIFY(m.retain);
        QCOMPARE(last(a), QByteArray("offline"));
        QCOMPARE(last(b), QByteArray("offline"));

        publisher.setAvailability("tank-a", true);
        QCOMPARE(last(a), QByteArray("online"));
        QVERIFY(withTopic(session, a).back().retain);
        const std::size_t before = session.sent.size();
        publisher.setAvailability("tank-a", true);
        QCOMPARE(session.sent.size(), before);

        session.drop();
        publisher.setAvailability("tank-a", false);
        publisher.setAvailability("tank-b", true);
        QCOMPARE(session.sent.size(), before);
        session.connect();
        QCOMPARE(last(a), QByteArray("offline"));
        QCOMPARE(last(b), QByteArray("online"));
        QCOMPARE(withTopic(session, "plant/line1/status").size(), std::size_t(2));
    }

    // One line per change of state: a reason repeated by failed attempts is logged once; the
    // backlog is announced with its size and its end once; pruned readings once per episode,
    // with their total when the backlog is drained.
    void logLinesOncePerChange() {
        auto store = newStore();
        QVERIFY(store);
        FakeSession session;
        Publisher publisher(store->outbox(), session, settings(), logger());
        session.connect();
        session.drop(QStringLiteral("connection lost"));
        for (int i = 0; i < 3; ++i)
            session.failAgain(QStringLiteral("connection refused"));
        session.failAgain(QStringLiteral("not authorised"));
        session.failAgain(QStringLiteral("not authorised"));
        QCOMPARE(
            m_log,
            (QStringList{
                "connected to the MQTT broker at mqtt://broker.test:1883",
                "disconnected from the MQTT broker at mqtt://broker.test:1883: connection lost",
                "cannot connect to the MQTT broker at mqtt://broker.test:1883: connection "
                "refused",
                "cannot connect to the MQTT broker at mqtt://broker.test:1883: not "
                "authorised"}));

        m_log.clear();
        addRows(*store, 90, 3);
        publisher.unpublishedPruned(100);
        publisher.unpublishedPruned(50);
        session.connect();
        session.acknowledgeAll(40);
        addRows(*store, 3);
        publisher.newRows();
        session.acknowledgeAll();
        QCOMPARE(m_log, (QStringList{
                            "100 unpublished readings pruned: the store reached its limit before "
                            "the broker took them",
                            "connected to the MQTT broker at mqtt://broker.test:1883",
                            "publishing 60 stored readings",
                            "backlog drained; 150 unpublished readings were pruned while it lasted",
                        }));
        // Caught up, new rows bring no lines.
        m_log.clear();
        addRows(*store, 4);
        publisher.newRows();
        session.acknowledgeAll();
        QVERIFY2(m_log.isEmpty(), qPrintable(m_log.join('\n')));
    }

    // The broker refuses tank-a's readings (an MQTT 5 PUBACK with 0x87) and takes tank-b's:
    // tank-a's stay unpublished and are held back, not sent again at every acknowledgement, while
    // tank-b's go on; they are tried again after 2 s, then 4 s, the refusal logged once; once
    // the broker takes them they are all marked, and only then is the backlog drained.
    void refusedReadingsStayUnpublishedAndAreRetried() {
        auto store = newStore();
        QVERIFY(store);
        qint64 clock = 1000;
        publish::PublisherSettings s = settings();
        s.nowMs = [&clock] { return clock; };
        FakeSession session;
        Publisher publisher(store->outbox(), session, s, logger());
        std::vector<int> waits;
        publisher.setWakeDue([&waits](int ms) { waits.push_back(ms); });
        const auto stored = addRows(*store, 40);
        // The broker's answer to every message outstanding: tank-a's refused.
        const auto answer = [&session] {
            while (!session.unacknowledged.empty()) {
                const int id = *session.unacknowledged.begin();
                const auto m = std::find_if(session.sent.begin(), session.sent.end(),
                                            [id](const SentMessage &x) { return x.id == id; });
                if (stateSensor(m->topic) == QLatin1String("tank-a"))
                    session.refuseMessage(id);
                else
                    session.acknowledge(id);
            }
        };
        const auto tankASent = [&session] { return sentSeqs(session)["tank-a"].size(); };
        session.connect();
        answer();
        publisher.markAcknowledged();
        QCOMPARE(publishedSeqs(*store)["tank-b"].size(), stored.at("tank-b").size());
        QVERIFY(publishedSeqs(*store)["tank-a"].empty());
        QCOMPARE(waits, std::vector<int>{2000});
        const std::size_t afterFirst = tankASent();
        QVERIFY(afterFirst > 0);

        // Held back: new rows of both go in, only tank-b's are sent, even at a wake-up too soon.
        addRows(*store, 10);
        publisher.newRows();
        clock += 1000;
        publisher.wake();
        answer();
        QCOMPARE(tankASent(), afterFirst);
        QCOMPARE(sentSeqs(session)["tank-b"].size(), stored.at("tank-b").size() + 5);

        // Its time come: tried again from its oldest, refused again, the wait doubled.
        clock += 1000;
        publisher.wake();
        QCOMPARE(sentSeqs(session)["tank-a"][afterFirst], stored.at("tank-a").front());
        answer();
        QCOMPARE(waits.back(), 4000);
        QVERIFY(publishedSeqs(*store)["tank-a"].empty());
        const QStringList refusals = m_log.filter(QStringLiteral("refused"));
        QCOMPARE(refusals.size(), 1);
        QCOMPARE(refusals[0],
                 QStringLiteral("the MQTT broker at mqtt://broker.test:1883 refused the readings "
                                "of tank-a on plant/line1/tank-a/state: not authorised (0x87); "
                                "they stay in the store and are tried again, first in 2 s"));
        QVERIFY(!m_log.filter(QStringLiteral("drained")).size());

        // The access list fixed: every reading of tank-a goes, in order, and is marked.
        clock += 4000;
        publisher.wake();
        session.acknowledgeAll();
        publisher.markAcknowledged();
        QCOMPARE(store->outbox().unpublishedCount(), 0);
        QVERIFY(m_log.contains(QStringLiteral(
            "the MQTT broker at mqtt://broker.test:1883 accepts the readings of tank-a again")));
        QVERIFY2(m_log.last() == QLatin1String("backlog drained"), qPrintable(m_log.join('\n')));
        // Each reading of the last round once, in seq order.
        std::vector<qint64> last;
        for (const SentMessage &m : session.sent)
            if (stateSensor(m.topic) == QLatin1String("tank-a") && session.acknowledged.count(m.id))
                last.push_back(seqOf(m));
        QVERIFY(std::is_sorted(last.begin(), last.end()));
        QCOMPARE(last.size(), stored.at("tank-a").size() + 5);
    }

    // A sensor whose topic the library can never send (a control character in its name): each
    // of its readings is set aside in the store, logged once, and the other sensor's readings
    // before and after it all go; the set-aside rows are not read again, not after a restart.
    void unpublishableReadingsAreSetAside() {
        auto store = newStore();
        QVERIFY(store);
        publish::PublisherSettings s = settings(true);
        const QString bad = QStringLiteral("tank\u0001c");
        s.sensors.push_back({bad, 3});
        std::vector<qint64> good;
        for (int i = 0; i < 12; ++i) {
            const bool isBad = i % 3 == 1;
            const store::Appended row =
                appendRow(*store, 1797148800000 + i, isBad ? bad : QStringLiteral("tank-a"),
                          isBad ? 3 : 1, kRecord, {});
            QVERIFY(row);
            if (!isBad)
                good.push_back(row.row->seq);
        }
        for (int connection = 0; connection < 2; ++connection) {
            FakeSession session;
            Publisher publisher(store->outbox(), session, s, logger());
            session.connect();
            session.acknowledgeAll();
            publisher.markAcknowledged();
            QCOMPARE(sentSeqs(session)["tank-a"], connection == 0 ? good : std::vector<qint64>{});
            QCOMPARE(store->outbox().unpublishedCount(), 0);
            QVERIFY(store->outbox().unpublished(0, 100).empty());
        }
        // Its readings once; its availability (once a run) and discovery configs cannot go
        // either, and say so.
        const QStringList lines = m_log.filter(bad);
        QVERIFY2(lines.size() == 5 &&
                     lines.filter(QStringLiteral("the readings of %1 cannot be published (the "
                                                 "topic is not valid): set aside")
                                      .arg(bad))
                             .size() == 1 &&
                     lines.filter(QStringLiteral("cannot publish homeassistant/")).size() == 2 &&
                     lines.filter(QStringLiteral("/availability: the topic is not valid")).size() ==
                         2,
                 qPrintable(m_log.join('\n')));
        QCOMPARE(m_log.filter(QStringLiteral("backlog drained")).size(), 1);
    }

    // The broker's Receive Maximum bounds what waits for its acknowledgement, the retained
    // messages of the connect counted in; more go as acknowledgements make room.
    void inFlightBoundedByTheBrokersReceiveMaximum() {
        auto store = newStore();
        QVERIFY(store);
        addRows(*store, 40);
        FakeSession session;
        session.receiveMax = 5;
        Publisher publisher(store->outbox(), session, settings(), logger());
        session.connect(); // status and two availabilities: three retained waiting
        QCOMPARE(session.unacknowledged.size(), std::size_t(5));
        QCOMPARE(publisher.inFlight(), 2);
        session.acknowledgeAll(3);
        QCOMPARE(session.unacknowledged.size(), std::size_t(5));
        session.acknowledgeAll();
        QCOMPARE(session.peakReadingsOutstanding, 5);
        QCOMPARE(stateCount(session), 40);
    }

    // With a pace of 100 a second the backlog goes at that rate, after a first burst of a
    // quarter second's worth, however fast the broker acknowledges: at every moment no more
    // than the burst and the time's share were sent, and no fewer than the time's share.
    void backlogGoesAtThePace() {
        auto store = newStore();
        QVERIFY(store);
        addRows(*store, 300);
        qint64 clock = 5000;
        publish::PublisherSettings s = settings();
        s.ratePerSecond = 100;
        s.nowMs = [&clock] { return clock; };
        FakeSession session;
        Publisher publisher(store->outbox(), session, s, logger());
        int asked = 0;
        publisher.setWakeDue([&asked](int ms) { asked = ms; });
        session.connect();
        session.acknowledgeAll();
        QCOMPARE(stateCount(session), 25);
        QVERIFY(asked > 0 && asked <= 10);
        for (int elapsed = 0; stateCount(session) < 300;) {
            clock += 7;
            elapsed += 7;
            publisher.wake();
            session.acknowledgeAll();
            const int sent = stateCount(session);
            QVERIFY2(sent <= 25 + elapsed / 10 && sent >= std::min(300, elapsed / 10),
                     qPrintable(QStringLiteral("%1 sent after %2 ms").arg(sent).arg(elapsed)));
            QVERIFY(elapsed < 10000);
        }
        QCOMPARE(sentSeqs(session), seqsOf(store->rows()));
    }

    // Left to its own timers (no clock and no calls of the test's): the pace lets the backlog go
    // by itself, a refused sensor is tried again after firstRetryMs, and an acknowledged row is
    // marked published within kMarkEveryMs.
    void ownTimersDriveThePaceTheRetryAndTheMark() {
        auto store = newStore();
        QVERIFY(store);
        addRows(*store, 60);
        publish::PublisherSettings s = settings();
        s.ratePerSecond = 100; // a burst of 25, then one every 10 ms
        s.maxInFlight = 100;
        s.firstRetryMs = 100;
        FakeSession session;
        Publisher publisher(store->outbox(), session, s, logger());
        session.connect();
        QCOMPARE(stateCount(session), 25);
        // The broker refuses tank-a's first ones, then takes everything.
        for (const SentMessage &m : std::vector<SentMessage>(session.sent))
            if (stateSensor(m.topic) == QLatin1String("tank-a"))
                session.refuseMessage(m.id);
        QCOMPARE(m_log.filter(QStringLiteral("refused the readings of tank-a")).size(), 1);
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         session.acknowledgeAll();
                         return store->outbox().unpublishedCount() == 0;
                     },
                     5000),
                 qPrintable(m_log.join('\n')));
        QVERIFY(m_log.contains(QStringLiteral(
            "the MQTT broker at mqtt://broker.test:1883 accepts the readings of tank-a again")));
        QCOMPARE(sentSeqs(session)["tank-b"].size(), std::size_t(30));

        // A reading after the backlog: acknowledged, then marked by the timer alone.
        publisher.rowStored(addHanded(*store, 1).front()); // sent when the pace allows
        QVERIFY(QTest::qWaitFor(
            [&] {
                session.acknowledgeAll();
                return publisher.unmarked() == 1;
            },
            2000));
        QCOMPARE(store->outbox().unpublishedCount(), 1);
        QVERIFY(QTest::qWaitFor([&] { return store->outbox().unpublishedCount() == 0; }, 2000));
        QCOMPARE(publisher.unmarked(), 0);
    }

    // A line that keeps polling while the backlog goes out: new readings are in flight at every
    // moment, and the backlog is still said to be drained once its own rows are acknowledged.
    void backlogDrainedWhileNewReadingsKeepComing() {
        auto store = newStore();
        QVERIFY(store);
        FakeSession session;
        Publisher publisher(store->outbox(), session, settings(), logger());
        addRows(*store, 60);
        session.connect();
        QVERIFY(m_log.contains(QStringLiteral("publishing 60 stored readings")));
        for (int round = 0; round < 20 && !m_log.contains(QStringLiteral("backlog drained"));
             ++round) {
            session.acknowledgeAll(5);
            addRows(*store, 2);
            publisher.newRows();
            QVERIFY(publisher.inFlight() > 0);
        }
        QVERIFY2(m_log.contains(QStringLiteral("backlog drained")), qPrintable(m_log.join('\n')));
        // Drained means every reading of the backlog acknowledged, not merely sent.
        const auto left = store->outbox().unpublished(0, 1000);
        QVERIFY(!left.empty()); // the two rows of the last round are not acknowledged yet
        QVERIFY(left.front().id > 60);
    }
};

QTEST_GUILESS_MAIN(TstPublisher)
#include "tst_publisher.moc"
