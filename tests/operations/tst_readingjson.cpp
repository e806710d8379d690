// A reading as the JSON text every front end writes: the numbers exact with at least one
// decimal, the keys in one order with those not known left out, strings any JSON reader takes.
#include "operations/ReadingJson.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>
#include <cmath>
#include <limits>

// Registers ReadingFields with the meta-type system so that it can be a QTest data column.
Q_DECLARE_METATYPE(ReadingFields)

class tst_ReadingJson : public QObject {
    Q_OBJECT
private slots:
    void hundredthsAreExact_data();
    void hundredthsAreExact();
    void keysInOneOrder_data();
    void keysInOneOrder();
    void stringsComeBackAsTheyWere_data();
    void stringsComeBackAsTheyWere();
};

void tst_ReadingJson::hundredthsAreExact_data() {
    QTest::addColumn<qint64>("hundredths");
    QTest::addColumn<QByteArray>("text");
    // Rows map a signed count of hundredths to the exact bytes hundredthsJson writes. A trailing
    // zero hundredth is dropped but one decimal is always kept: 110 gives 1.1 and 2500 gives 25.0.
    QTest::newRow("two decimals") << qint64(742) << QByteArray("7.42");
    QTest::newRow("whole") << qint64(2500) << QByteArray("25.0");
    QTest::newRow("zero") << qint64(0) << QByteArray("0.0");
    QTest::newRow("x.05") << qint64(105) << QByteArray("1.05");
    QTest::newRow("x.10") << qint64(110) << QByteArray("1.1");
    QTest::newRow("below one") << qint64(5) << QByteArray("0.05");
    // Negative values below one must keep the minus sign even though their whole part is 0:
    // integer division of -5 by 100 gives 0.
    QTest::newRow("negative below one") << qint64(-5) << QByteArray("-0.05");
    QTest::newRow("negative tenths") << qint64(-150) << QByteArray("-1.5");
    QTest::newRow("negative x.05") << qint64(-2505) << QByteArray("-25.05");
    QTest::newRow("negative whole") << qint64(-1000) << QByteArray("-10.0");
    QTest::newRow("lowest signed register") << qint64(-32768) << QByteArray("-327.68");
    QTest::newRow("highest unsigned register") << qint64(65535) << QByteArray("655.35");
    // The qint64 minimum has no positive counterpart, so negating it would overflow; this row
    // checks that it still prints as -92233720368547758.08.
    QTest::newRow("lowest of all")
        << std::numeric_limits<qint64>::min() << QByteArray("-92233720368547758.08");
}

void tst_ReadingJson::hundredthsAreExact() {
    QFETCH(qint64, hundredths);
    QFETCH(QByteArray, text);
    QCOMPARE(hundredthsJson(hundredths), text);
    // Values at or past 1e9 skip the round trip; the qint64 minimum, for one, cannot be held
    // exactly in a double.
    if (std::abs(double(hundredths)) < 1e9) {
        // A JSON reader gets the value back.
        const QJsonDocument doc = QJsonDocument::fromJson("[" + text + "]");
        QVERIFY(doc.isArray());
        // Scaling by 100 and rounding with lround turns the parsed double back into hundredths. A
        // value such as 7.42, which a double cannot hold exactly, still compares equal to 742.
        QCOMPARE(std::lround(doc.array().at(0).toDouble() * 100), long(hundredths));
    }
}

void tst_ReadingJson::keysInOneOrder_data() {
    QTest::addColumn<ReadingFields>("reading");
    QTest::addColumn<QByteArray>("json");
    // The four values are given in the order pH, raw, temperature, coefficient, as the expected
    // JSON shows. All are hundredths except raw: 742 becomes ph 7.42 but raw 742.
    const SensorRecord record{742, 742, 2500, 100};
    ReadingFields stored;
    stored.timeMs = 1797148800123; // 2026-12-13T08:00:00.123Z
    stored.sensor = QStringLiteral("tank-a");
    stored.seq = 1234;
    stored.address = 1;
    stored.record = record;
    // Key order is fixed: time, sensor, seq, address, then the record's four fields. Time is
    // written as a UTC timestamp with milliseconds and a Z suffix.
    QTest::newRow("a stored row") << stored
                                  << QByteArray(R"({"time":"2026-12-13T08:00:00.123Z",)"
                                                R"("sensor":"tank-a","seq":1234,"address":1,)"
                                                R"("ph":7.42,"raw":742,"temperature":25.0,)"
                                                R"("coefficient":1.0})");
    ReadingFields published = stored;
    // Resetting sensor drops its key entirely rather than writing null, and that is the only
    // difference between the state payload and a stored row.
    published.sensor.reset();
    QTest::newRow("the state payload") << published
                                       << QByteArray(R"({"time":"2026-12-13T08:00:00.123Z",)"
                                                     R"("seq":1234,"address":1,"ph":7.42,)"
                                                     R"("raw":742,"temperature":25.0,)"
                                                     R"("coefficient":1.0})");
    // A default ReadingFields with only address and record set shows that time, sensor and seq are
    // each left out when unset.
    ReadingFields live;
    live.address = 247;
    // Raw is written as a plain integer while the other three are hundredths, so -32768 stays
    // whole and 65535 becomes 655.35.
    live.record = SensorRecord{0, -32768, -2505, 65535};
    QTest::newRow("a live read, signed extremes")
        << live
        << QByteArray(R"({"address":247,"ph":0.0,"raw":-32768,"temperature":-25.05,)"
                      R"("coefficient":655.35})");
    live.record = SensorRecord{1400, 32767, 10, 20};
    QTest::newRow("a live read, tenths")
        << live
        << QByteArray(R"({"address":247,"ph":14.0,"raw":32767,"temperature":0.1,)"
                      R"("coefficient":0.2})");
    ReadingFields failed = stored;
    // With no record, all four measurement keys vanish and error follows address.
    failed.record.reset();
    failed.error = QStringLiteral("no reply, 300 ms");
    QTest::newRow("a failed poll") << failed
                                   << QByteArray(R"({"time":"2026-12-13T08:00:00.123Z",)"
                                                 R"("sensor":"tank-a","seq":1234,"address":1,)"
                                                 R"("error":"no reply, 300 ms"})");
    ReadingFields doubted = published;
    // Once clockSuspect is set, clock_suspect is appended last as true; the rows without it carry
    // no such key.
    doubted.clockSuspect = true;
    QTest::newRow("a reading stamped by a doubted clock")
        << doubted
        << QByteArray(R"({"time":"2026-12-13T08:00:00.123Z","seq":1234,"address":1,)"
                      R"("ph":7.42,"raw":742,"temperature":25.0,"coefficient":1.0,)"
                      R"("clock_suspect":true})");
}

void tst_ReadingJson::keysInOneOrder() {
    QFETCH(ReadingFields, reading);
    QFETCH(QByteArray, json);
    // The comparison is byte for byte, so both the key order and the spelling of every number must
    // match exactly.
    QCOMPARE(readingJson(reading), json);
}

void tst_ReadingJson::stringsComeBackAsTheyWere_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("json");
    QTest::newRow("plain") << QStringLiteral("tank-a") << QByteArray(R"("tank-a")");
    QTest::newRow("quote and backslash")
        << QStringLiteral("a \"b\" \\c") << QByteArray(R"("a \"b\" \\c")");
    QTest::newRow("short escapes") << QStringLiteral("\b\t\n\f\r") << QByteArray(R"("\b\t\n\f\r")");
    QTest::newRow("other control characters and DEL")
        << QStringLiteral("\x01\x1f\x7f") << QByteArray(R"("\u0001\u001f\u007f")");
    QTest::newRow("beyond ASCII") << QStringLiteral("\u00e9\u6e29 %1")
                                  << QByteArray("\"\xc3\xa9\xe6\xb8\xa9 %1\"");
}

void tst_ReadingJson::stringsComeBackAsTheyWere() {
    QFETCH(QString, text);
    QFETCH(QByteArray, json);
    QCOMPARE(jsonString(text), json);

    // Putting the same text in both sensor and error checks that readingJson's output for both
    // string fields parses with Qt's reader and gives the text back unchanged.
    ReadingFields failed;
    failed.sensor = text;
    failed.error = text;
    QJsonParseError error;
    const QJsonObject o = QJsonDocument::fromJson(readingJson(failed), &error).object();
    QCOMPARE(error.error, QJsonParseError::NoError);
    QCOMPARE(o.value("sensor").toString(), text);
    QCOMPARE(o.value("error").toString(), text);
}

QTEST_GUILESS_MAIN(tst_ReadingJson)
#include "tst_readingjson.moc"
