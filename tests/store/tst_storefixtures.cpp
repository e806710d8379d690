// Stores written before the store had a folder of its own (tests/store/fixtures/README.md): opened
// for writing they keep every row as it was, go on with each sensor's seq and the ids, and their
// unpublished readings reach the broker (a fake session) once, in order; a store of the first
// version gets the current tables. A new store has the very tables of one written then.
#include "publish/Publisher.h"
#include "store/Outbox.h"
#include "store/ReadingStore.h"
#include "tests/publish/FakeSession.h"
#include "tests/support/StoreRows.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <sqlite3.h>

using store::ReadingStore;

namespace {

const QString kFixtures = QStringLiteral(QX_STORE_FIXTURES);

// A row as the fixtures' README lists them: "id sensor/seq value published".
QString rowText(const store::StoredReading &r) {
    return QStringLiteral("%1 %2/%3 %4%5")
        .arg(r.id)
        .arg(r.sensor)
        .arg(r.seq)
        .arg(r.record ? QString::number(r.record->phHundredths) : r.error)
        .arg(r.published ? QStringLiteral(" published") : QString());
}

// The statements that made the file's tables and indexes, in the order they were made.
QStringList schemaOf(const QString &path) {
    QStringList out;
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr) ==
        SQLITE_OK) {
        sqlite3_stmt *s = nullptr;
        sqlite3_prepare_v2(db, "SELECT type, name, coalesce(sql, '') FROM sqlite_schema", -1, &s,
                           nullptr);
        while (s && sqlite3_step(s) == SQLITE_ROW) {
            QStringList fields;
            for (int c = 0; c < 3; ++c)
                fields << QString::fromUtf8(
                    reinterpret_cast<const char *>(sqlite3_column_text(s, c)));
            out << fields.join(QLatin1Char('|'));
        }
        sqlite3_finalize(s);
    }
    sqlite3_close(db);
    return out;
}

// The seqs of the state messages sent, as "sensor/seq".
QStringList sentReadings(const FakeSession &session) {
    QStringList out;
    for (const SentMessage &m : session.sent) {
        const QJsonObject json = QJsonDocument::fromJson(m.payload).object();
        if (json.contains(QStringLiteral("seq")))
            out << QStringLiteral("%1/%2")
                       .arg(QString::fromUtf8(m.topic.split('/').value(1)))
                       .arg(json.value(QStringLiteral("seq")).toInteger());
    }
    return out;
}

} // namespace

class TstStoreFixtures : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;

    // A writable copy of a fixture.
    QString copyOf(const QString &fixture) {
        const QString copy = m_dir.filePath(fixture);
        QFile::remove(copy);
        if (!QFile::copy(kFixtures + QLatin1Char('/') + fixture, copy) ||
            !QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner))
            qWarning("cannot copy %s", qPrintable(fixture));
        return copy;
    }

private slots:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    void oldStoreReadAppendedAndPublished_data() {
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<QStringList>("unpublished"); // as the broker gets them, the new one last
        QTest::addColumn<QString>("appended");        // the row appended to tank-1

        QTest::newRow("version 2")
            << "store-version2.sqlite"
            << QStringList{"1 tank-1/1 700 published", "2 tank-2/1 701 published",
                           "3 tank-1/2 702",           "4 tank-2/2 no reply, 300 ms",
                           "5 tank-1/3 704",           "6 tank-2/3 705"}
            << QStringList{"tank-1/2", "tank-1/3", "tank-2/3", "tank-1/4"} << "7 tank-1/4 710";
        QTest::newRow("version 1")
            << "store-version1.sqlite"
            << QStringList{"1 tank-1/1 700 published", "2 tank-1/2 701",
                           "3 tank-2/1 no reply, 300 ms", "4 tank-1/3 703"}
            << QStringList{"tank-1/2", "tank-1/3", "tank-1/4"} << "5 tank-1/4 710";
    }
    void oldStoreReadAppendedAndPublished() {
        QFETCH(QString, fixture);
        QFETCH(QStringList, rows);
        QFETCH(QStringList, unpublished);
        QFETCH(QString, appended);
        const QString path = copyOf(fixture);

        QString error;
        auto store = ReadingStore::open(path, ReadingStore::Mode::ReadWrite, &error);
        QVERIFY2(store, qPrintable(error));
        QCOMPARE(store->quickCheck(), QStringLiteral("ok"));
        QStringList read;
        for (const store::StoredReading &r : store->rows())
            read << rowText(r);
        QCOMPARE(read, rows);

        const store::Appended row = appendRow(*store, 1797148900000, QStringLiteral("tank-1"), 1,
                                              SensorRecord{710, 710, 2510, 100}, {});
        QVERIFY2(row, qPrintable(row.failure));
        QCOMPARE(rowText(*row.row), appended);

        {
            FakeSession session;
            publish::PublisherSettings settings;
            settings.prefix = QStringLiteral("plant");
            settings.sensors = {{QStringLiteral("tank-1"), 1}, {QStringLiteral("tank-2"), 2}};
            publish::Publisher publisher(store->outbox(), session, settings,
                                         [](const QString &) {});
            session.connect();
            session.acknowledgeAll();
            publisher.markAcknowledged();
            QCOMPARE(sentReadings(session), unpublished);
        }
        QCOMPARE(store->outbox().unpublishedCount(), 0);

        // Opened again: nothing to publish, the rows sound, the tables of today's stores.
        store.reset();
        store = ReadingStore::open(path, ReadingStore::Mode::ReadWrite, &error);
        QVERIFY2(store, qPrintable(error));
        QCOMPARE(store->integrityCheck(), QStringLiteral("ok"));
        QVERIFY(store->outbox().unpublished(0, 10).empty());
        QCOMPARE(store->rows().size(), std::size_t(rows.size() + 1));
        const QStringList schema = schemaOf(path);
        for (const char *index : {"readings_unpublished", "readings_by_sensor_time"})
            QVERIFY2(!schema.filter(QLatin1String(index)).isEmpty(), index);
        QVERIFY(!schema.filter(QStringLiteral("id_floor")).isEmpty());
    }

    // A new store's tables and indexes are made by the very statements of a store written before.
    void newStoreHasTheTablesOfAnOldOne() {
        const QString path = m_dir.filePath(QStringLiteral("new.sqlite"));
        QString error;
        QVERIFY2(ReadingStore::open(path, ReadingStore::Mode::ReadWrite, &error),
                 qPrintable(error));
        QCOMPARE(schemaOf(path), schemaOf(kFixtures + QStringLiteral("/store-version2.sqlite")));
    }
};

QTEST_GUILESS_MAIN(TstStoreFixtures)
#include "tst_storefixtures.moc"
