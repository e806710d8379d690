// The monitor's HTTP side served for real on loopback over a store the test writes: which path
// and method get what, /healthz from the loop's state, the metrics text as Prometheus reads it,
// the API's refusals, and no secret of the config in any answer.
#include "config/HttpListen.h"
#include "service/MonitorHttp.h"
#include "tests/http/HttpProbe.h"
#include "tests/support/StoreRows.h"

#include <QTemporaryDir>
#include <QTest>
#include <atomic>

namespace {

config::MonitorConfig configIn(const QTemporaryDir &dir, int port) {
    config::MonitorConfig c;
    c.line.port = QStringLiteral("/dev/serial/by-id/usb-line\"1\"");
    c.store.path = dir.filePath(QStringLiteral("line1.sqlite"));
    // tank-b gets no rows, so it appears offline and without a pH sample.
    c.sensors = {{QStringLiteral("tank-a"), 1, 1000}, {QStringLiteral("tank-b"), 2, 1000}};
    config::MqttConfig m;
    m.host = QStringLiteral("broker.plant.example");
    m.port = 8883;
    m.tls = true;
    m.username = QStringLiteral("line-operator-login");
    m.passwordFile = QStringLiteral("/etc/qx7305t-tool/secret-password-file");
    m.keyFile = QStringLiteral("/etc/qx7305t-tool/secret-key-file.pem");
    c.mqtt = m;
    // The server listens on the port found free in initTestCase.
    c.http = config::HttpConfig{QStringLiteral("127.0.0.1"), port};
    return c;
}

} // namespace

// One server and one store serve every slot, so a slot that changes shared state, like m_running,
// has to restore it.
class tst_HttpSite : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void pathsAndMethods_data();
    void pathsAndMethods();
    void healthFollowsTheLoop();
    void metricsAsPrometheusReadsThem();
    void apiRefusesWhatHistoryRefuses_data();
    void apiRefusesWhatHistoryRefuses();
    void noSecretInAnyAnswer();
    void listenAddresses_data();
    void listenAddresses();

private:
    QTemporaryDir m_dir;
    config::MonitorConfig m_config;
    // Read by the health callback on each /healthz request; healthFollowsTheLoop flips it.
    std::atomic<bool> m_running{true};
    std::unique_ptr<service::MonitorHttp> m_http;
    int m_port = 0;
};

void tst_HttpSite::initTestCase() {
    QVERIFY(m_dir.isValid());
    m_port = loopback::freePort();
    m_config = configIn(m_dir, m_port);
    QString error;
    {
        auto connection = store::ReadingStore::open(m_config.store.path,
                                                    store::ReadingStore::Mode::ReadWrite, &error);
        QVERIFY2(connection, qPrintable(error));
        // Timestamps are milliseconds; 742 and 2510 come back in the metrics as pH 7.42 and 25.1
        // °C.
        QVERIFY(appendRow(*connection, 1797000000123, QStringLiteral("tank-a"), 1,
                          SensorRecord{742, 786, 2510, 100}, {}));
        // A timeout row with no record: the second of the two rows the "all" API query expects.
        QVERIFY(appendRow(*connection, 1797000001000, QStringLiteral("tank-a"), 1, std::nullopt,
                          QStringLiteral("timeout")));
    }
    m_http = std::make_unique<service::MonitorHttp>(m_config, [this] { return m_running.load(); });
    // One ok and one timeout poll on sensor index 0 give polls_total 1 for each result, and the
    // reading time 1797000000123 ms appears as 1797000000.123 s.
    m_http->live().polled(0, status::PollResult::Ok, 1797000000123,
                          status::LastReading{1797000000123, 742, 2510, false});
    m_http->live().polled(0, status::PollResult::Timeout, 1797000001000);
    // start() binds the port; on failure the error text is shown.
    QVERIFY2(m_http->start(&error), qPrintable(error));
}

void tst_HttpSite::pathsAndMethods_data() {
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("type");
    QTest::newRow("page") << QByteArray("GET") << QByteArray("/") << 200
                          << QByteArray("text/html; charset=utf-8");
    QTest::newRow("metrics") << QByteArray("GET") << QByteArray("/metrics") << 200
                             << QByteArray("text/plain; version=0.0.4; charset=utf-8");
    QTest::newRow("head") << QByteArray("HEAD") << QByteArray("/metrics") << 200
                          << QByteArray("text/plain; version=0.0.4; charset=utf-8");
    QTest::newRow("api") << QByteArray("GET") << QByteArray("/api/readings") << 200
                         << QByteArray("application/x-ndjson; charset=utf-8");
    // POST on a known route gets 405, while POST on an unknown path (the last row) gets 404: the
    // method is judged only for routes that exist.
    QTest::newRow("post") << QByteArray("POST") << QByteArray("/") << 405 << QByteArray();
    QTest::newRow("delete") << QByteArray("DELETE") << QByteArray("/metrics") << 405
                            << QByteArray();
    // Dot segments, raw or percent-escaped, and climbing out from below a route must all end in
    // 404, never in a file read outside the site.
    QTest::newRow("up and out") << QByteArray("GET") << QByteArray("/../../etc/passwd") << 404
                                << QByteArray();
    QTest::newRow("escaped up") << QByteArray("GET") << QByteArray("/%2e%2e/%2e%2e/etc/passwd")
                                << 404 << QByteArray();
    QTest::newRow("below a route")
        << QByteArray("GET") << QByteArray("/metrics/../../x") << 404 << QByteArray();
    QTest::newRow("post elsewhere")
        << QByteArray("POST") << QByteArray("/admin") << 404 << QByteArray();
}

void tst_HttpSite::pathsAndMethods() {
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, path);
    QFETCH(int, status);
    QFETCH(QByteArray, type);
    const HttpAnswer a = httpRequest(m_port, method, path);
    QCOMPARE(a.status, status);
    // A 405 must name the allowed methods.
    if (status == 405)
        QVERIFY2(a.head.contains("\r\nAllow: GET, HEAD"), a.head.constData());
    if (!type.isEmpty())
        QVERIFY2(a.head.contains("\r\nContent-Type: " + type), a.head.constData());
    // HEAD gets GET's headers, Content-Type included, but an empty body.
    if (method == "HEAD")
        QVERIFY(a.body.isEmpty());
    // A passwd file's root entry begins with "root:", so its absence shows no such file was
    // served.
    if (status == 404)
        QVERIFY(!a.body.contains("root:"));
}

void tst_HttpSite::healthFollowsTheLoop() {
    QCOMPARE(httpGet(m_port, "/healthz").status, 200);
    // The callback now reports the loop stopped, and /healthz must turn to 503 at once, with no
    // caching.
    m_running = false;
    QCOMPARE(httpGet(m_port, "/healthz").status, 503);
    // Restored for the slots that follow, which share this server.
    m_running = true;
    QCOMPARE(httpGet(m_port, "/healthz").status, 200);
}

void tst_HttpSite::metricsAsPrometheusReadsThem() {
    // Each sample is matched between newlines, so "... 1" cannot match a line ending in "10" or a
    // longer metric name.
    const QByteArray text = httpGet(m_port, "/metrics").body;
    // The line's label escaped as the format asks; a sensor without readings has no pH sample.
    const QByteArray line = R"(line="/dev/serial/by-id/usb-line\"1\"")";
    const QByteArray a = line + R"(,sensor="tank-a",address="1")";
    for (const QByteArray &sample :
         {"qx7305t_ph{" + a + "} 7.42", "qx7305t_temperature_celsius{" + a + "} 25.1",
          "qx7305t_reading_timestamp_seconds{" + a + "} 1797000000.123",
          "qx7305t_polls_total{" + a + R"(,result="ok"} 1)",
          "qx7305t_polls_total{" + a + R"(,result="timeout"} 1)",
          "qx7305t_sensor_online{" + a + "} 1",
          "qx7305t_sensor_online{" + line + R"(,sensor="tank-b",address="2"} 0)",
          "qx7305t_line_open{" + line + "} 0", "qx7305t_store_unpublished_readings{" + line + "} 1",
          "qx7305t_broker_connected{" + line + "} 0",
          "qx7305t_readings_published_total{" + line + "} 0"})
        QVERIFY2(text.contains('\n' + sample + '\n'), qPrintable(sample + "\n" + text));
    // Not even a NaN sample is written for a sensor that never read.
    QVERIFY(!text.contains(R"(qx7305t_ph{)" + line + R"(,sensor="tank-b")"));
    // TYPE lines show which metrics are counters and which are gauges.
    QVERIFY(text.contains("# TYPE qx7305t_polls_total counter\n"));
    QVERIFY(text.contains("# TYPE qx7305t_store_bytes gauge\n"));
}

void tst_HttpSite::apiRefusesWhatHistoryRefuses_data() {
    QTest::addColumn<QByteArray>("query");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("rows");
    // rows is the count of NDJSON lines: with no filter, both stored rows come back.
    QTest::newRow("all") << QByteArray("") << 200 << 2;
    QTest::newRow("one sensor") << QByteArray("sensor=tank-a") << 200 << 2;
    QTest::newRow("no such sensor") << QByteArray("sensor=tank-z") << 200 << 0;
    // An empty sensor is an error, while an unknown name is merely an empty result.
    QTest::newRow("empty sensor") << QByteArray("sensor=") << 400 << 0;
    // A time without an offset is refused rather than read in some local zone.
    QTest::newRow("zone missing") << QByteArray("since=2026-12-13T08:00:00") << 400 << 0;
    QTest::newRow("not a time") << QByteArray("until=yesterday") << 400 << 0;
    // since later than until is refused, not answered with nothing.
    QTest::newRow("reversed") << QByteArray("since=2026-12-13T08:00:01Z&until=2026-12-13T08:00:00Z")
                              << 400 << 0;
    // 1797000000123 is 2026-12-11T14:40:00.123Z; a '+' unescaped in a query reads as a space.
    QTest::newRow("plus as space") << QByteArray("since=2026-12-11T15:40:00.124+01:00") << 200 << 1;
    // until equals the first row's time exactly, and that row is returned, so until includes its
    // bound.
    QTest::newRow("plus escaped") << QByteArray("until=2026-12-11T15:40:00.123%2B01:00") << 200
                                  << 1;
}

void tst_HttpSite::apiRefusesWhatHistoryRefuses() {
    QFETCH(QByteArray, query);
    QFETCH(int, status);
    QFETCH(int, rows);
    const HttpAnswer a = httpGet(m_port, "/api/readings?" + query);
    QCOMPARE(a.status, status);
    // Every NDJSON record ends in '\n', so counting newlines counts rows.
    if (status == 200)
        QCOMPARE(int(a.body.count('\n')), rows);
}

void tst_HttpSite::noSecretInAnyAnswer() {
    // The unknown path is checked too, so an error page cannot leak what the others hide.
    for (const QByteArray path : {"/", "/metrics", "/api/readings", "/healthz", "/nothing"}) {
        const HttpAnswer a = httpGet(m_port, path);
        // Only an answer that arrived makes the checks below mean anything.
        QVERIFY(a.status != 0);
        for (const char *secret :
             {"line-operator-login", "secret-password-file", "secret-key-file", "/etc/"})
            QVERIFY2(!(a.head + a.body).contains(secret), qPrintable(path + " tells " + secret));
    }
    // What it does show of the broker: its address.
    QVERIFY(httpGet(m_port, "/").body.contains("mqtts://broker.plant.example:8883"));
}

void tst_HttpSite::listenAddresses_data() {
    QTest::addColumn<QString>("text");
    // An empty host marks a row that parseListen must refuse.
    QTest::addColumn<QString>("host"); // empty: refused
    QTest::addColumn<int>("port");
    QTest::newRow("ipv4") << QStringLiteral("127.0.0.1:8080") << QStringLiteral("127.0.0.1")
                          << 8080;
    // IPv6 must be bracketed in the text, and the brackets are dropped from the parsed host.
    QTest::newRow("ipv6") << QStringLiteral("[::1]:9100") << QStringLiteral("::1") << 9100;
    QTest::newRow("name") << QStringLiteral("localhost:1") << QStringLiteral("localhost") << 1;
    QTest::newRow("no port") << QStringLiteral("127.0.0.1") << QString() << 0;
    QTest::newRow("port 0") << QStringLiteral("127.0.0.1:0") << QString() << 0;
    // Ports are limited to 1 through 65535.
    QTest::newRow("port too high") << QStringLiteral("127.0.0.1:65536") << QString() << 0;
    // Unbracketed, the colons of an IPv6 host cannot be told from the port's colon.
    QTest::newRow("bare ipv6") << QStringLiteral("::1:8080") << QString() << 0;
    QTest::newRow("no host") << QStringLiteral(":8080") << QString() << 0;
    QTest::newRow("signed port") << QStringLiteral("127.0.0.1:+80") << QString() << 0;
}

void tst_HttpSite::listenAddresses() {
    QFETCH(QString, text);
    QFETCH(QString, host);
    QFETCH(int, port);
    QString error;
    const auto parsed = config::parseListen(text, &error);
    QCOMPARE(parsed.has_value(), !host.isEmpty());
    if (parsed) {
        QCOMPARE(parsed->host, host);
        QCOMPARE(parsed->port, port);
        // Formatting a parsed address has to give back the very text it was parsed from.
        QCOMPARE(config::listenText(*parsed), text);
    } else {
        // Every refusal names the expected HOST:PORT form.
        QVERIFY(error.contains(QStringLiteral("HOST:PORT")));
    }
}

QTEST_GUILESS_MAIN(tst_HttpSite)
#include "tst_httpsite.moc"
