// qx7305t-cli monitor with [http] listen, polling the virtual sensor: /api/readings gives the
// text history --json gives for the same range, /healthz follows the loop, and clients that
// misbehave (a 100 KB header, 200 idle connections, 10,000 requests in a burst, a path out of the
// tree, POST) get a 4xx or a closed connection while the polling goes on and the memory stays
// bounded.
#include "store/ReadingStore.h"
#include "tests/cli/HttpMonitor.h"
#include "tests/support/StoreRows.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpSocket>
#include <QTest>
#include <QUrl>
#include <memory>
#include <vector>

namespace {

// tank-a and tank-b answer, at 100 and 200 ms.
struct RunningMonitor : HttpMonitor {
    QString start(const QList<Station> &more = {}) {
        return HttpMonitor::start(
            QList<Station>{{QStringLiteral("tank-a"), 1, 100}, {QStringLiteral("tank-b"), 2, 200}} +
            more);
    }
};

} // namespace

class tst_MonitorHttp : public QObject {
    Q_OBJECT
private slots:
    void apiIsHistoryJson();
    void theStoresLastDaySeedsThePage();
    void healthWhileTheLoopRuns();
    void badClientsLeaveThePollingAlone();
};

void tst_MonitorHttp::apiIsHistoryJson() {
    RunningMonitor m;
    QVERIFY2(m.start().isEmpty(), qPrintable(m.monitor.logNow()));
    QVERIFY(waitUntil([&] { return m.rows() >= 20; }, 20000));
    const auto rows = storedRows(m.line.storePath(), QStringLiteral("tank-a"));
    QVERIFY(rows.size() >= 6);
    // A range that starts and ends inside the rows, while the monitor goes on writing.
    const auto iso = [](qint64 ms) {
        return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODateWithMs);
    };
    const QString since = iso(rows[2].timeMs), until = iso(rows[rows.size() - 2].timeMs);
    for (const QStringList &options :
         {QStringList{"--sensor", "tank-a", "--since", since, "--until", until},
          QStringList{"--until", until}}) {
        QByteArray query;
        for (int k = 0; k + 1 < options.size(); k += 2)
            query += (query.isEmpty() ? "?" : "&") + options[k].mid(2).toUtf8() + '=' +
                     QUrl::toPercentEncoding(options[k + 1]);
        const HttpAnswer api = httpGet(m.port, "/api/readings" + query);
        QCOMPARE(api.status, 200);
        const CliRun history = runCliProgram(
            QStringList{"history", "--store", m.line.storePath(), "--json"} + options);
        QCOMPARE(history.exitCode, 0);
        QVERIFY(!api.body.isEmpty());
        QCOMPARE(api.body, history.out.toUtf8());
    }
    QVERIFY(m.monitor.stop());
}

void tst_MonitorHttp::theStoresLastDaySeedsThePage() {
    // tank-c (address 9) never answers: all the page knows of it comes from the store, and only
    // from its last day.
    RunningMonitor m;
    QVERIFY(m.line.dir.isValid());
    {
        QString error;
        auto connection = store::ReadingStore::open(m.line.storePath(),
                                                    store::ReadingStore::Mode::ReadWrite, &error);
        QVERIFY2(connection, qPrintable(error));
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        QVERIFY(appendRow(*connection, now - 2 * 86400000, QStringLiteral("tank-c"), 9,
                          SensorRecord{601, 786, 2210, 100}, {}));
        QVERIFY(appendRow(*connection, now - 3600000, QStringLiteral("tank-c"), 9,
                          SensorRecord{657, 786, 2345, 100}, {}));
    }
    QVERIFY2(m.start({{QStringLiteral("tank-c"), 9, 1000}}).isEmpty(),
             qPrintable(m.monitor.logNow()));
    QByteArray metrics;
    QVERIFY2(waitUntil(
                 [&] {
                     metrics = httpGet(m.port, "/metrics").body;
                     return metrics.contains("sensor=\"tank-c\",address=\"9\"} 6.57\n");
                 },
                 10000),
             metrics.constData());
    // The day's chart holds the hour-old reading, not the one of two days ago.
    const QByteArray page = httpGet(m.port, "/").body;
    QVERIFY2(page.contains("6.57 to 6.57 pH") && page.contains("23.45 to 23.45 °C"),
             page.constData());
    QVERIFY(m.monitor.stop());
}

void tst_MonitorHttp::healthWhileTheLoopRuns() {
    RunningMonitor m;
    QVERIFY2(m.start().isEmpty(), qPrintable(m.monitor.logNow()));
    QCOMPARE(httpGet(m.port, "/healthz").status, 200);
    // A loop that stops (SIGSTOP stops the whole process, the server too) is not asked here:
    // the heartbeat's own test holds the loop; this one checks the server asks it.
    QVERIFY(m.monitor.stop());
    QCOMPARE(httpGet(m.port, "/healthz", 2000).status, 0); // gone with the monitor
}

void tst_MonitorHttp::badClientsLeaveThePollingAlone() {
    RunningMonitor m;
    // Under AddressSanitizer freed memory waits in its quarantine (256 MB by default) before it
    // is used again: kept small here, so that the memory counted is the program's.
    QString asan = qEnvironmentVariable("ASAN_OPTIONS");
    m.monitor.setEnvironment(QStringLiteral("ASAN_OPTIONS"),
                             asan + (asan.isEmpty() ? "" : ":") + "quarantine_size_mb=4");
    QVERIFY2(m.start().isEmpty(), qPrintable(m.monitor.logNow()));
    const qint64 pid = m.monitor.process.processId();
    QVERIFY(httpGet(m.port, "/").status == 200);
    const qint64 rssBefore = residentKib(pid);
    QVERIFY(rssBefore > 0);

    // A 100 KB header: 431, or the connection closed without an answer.
    const HttpAnswer big =
        httpRequest(m.port, "GET", "/metrics", "X-Filler: " + QByteArray(100 * 1024, 'a') + "\r\n");
    QVERIFY2(big.status == 431 || (big.status == 0 && big.closed), big.head.constData());
    QCOMPARE(httpRequest(m.port, "POST", "/", "Content-Length: 5\r\n").status, 405);
    QCOMPARE(httpGet(m.port, "/../../etc/passwd").status, 404);

    // 200 connections held open and silent: the server keeps at most its limit of them, and
    // serves again once they go.
    std::vector<std::unique_ptr<QTcpSocket>> idle;
    for (int k = 0; k < 200; ++k) {
        idle.push_back(std::make_unique<QTcpSocket>());
        idle.back()->connectToHost(QHostAddress::LocalHost, quint16(m.port));
    }
    for (auto &s : idle)
        s->waitForConnected(1000);
    QTest::qWait(500);
    const qsizetype rowsWhileHeld = m.rows();
    QVERIFY(waitUntil([&] { return m.rows() > rowsWhileHeld + 5; }, 10000));
    idle.clear();
    QVERIFY(waitUntil([&] { return httpGet(m.port, "/metrics", 2000).status == 200; }, 15000));

    // 10,000 requests, 20 at a time: each answered 200, or refused at the limit; none else.
    int answered = 0, refused = 0, other = 0;
    const qsizetype rowsBeforeBurst = m.rows();
    QElapsedTimer burst;
    burst.start();
    for (int round = 0; round < 500; ++round) {
        std::vector<std::unique_ptr<QTcpSocket>> batch;
        for (int k = 0; k < 20; ++k) {
            batch.push_back(std::make_unique<QTcpSocket>());
            batch.back()->connectToHost(QHostAddress::LocalHost, quint16(m.port));
        }
        for (auto &s : batch)
            if (s->waitForConnected(2000))
                s->write("GET /healthz HTTP/1.0\r\n\r\n");
        for (auto &s : batch) {
            QByteArray got;
            while (s->state() == QAbstractSocket::ConnectedState && s->waitForReadyRead(2000))
                got += s->readAll();
            got += s->readAll();
            if (got.startsWith("HTTP/1.0 200") || got.startsWith("HTTP/1.1 200"))
                ++answered;
            else if (got.isEmpty())
                ++refused;
            else
                ++other;
        }
    }
    QCOMPARE(answered + refused + other, 10000);
    QCOMPARE(other, 0);
    QVERIFY2(answered > 9000, qPrintable(QStringLiteral("%1 answered").arg(answered)));
    // The polling went on meanwhile and goes on after: tank-a is due ten times a second and tank-b
    // five, and at least a quarter of that came in however long the burst took (a loose bound for
    // a loaded test machine; the benchmark measures the rate itself).
    const qint64 burstMs = burst.elapsed();
    QVERIFY2(m.rows() - rowsBeforeBurst >= burstMs * 15 / 1000 / 4,
             qPrintable(QStringLiteral("%1 rows in %2 ms of burst\n%3")
                            .arg(m.rows() - rowsBeforeBurst)
                            .arg(burstMs)
                            .arg(m.monitor.logNow())));
    QVERIFY2(waitUntil([&] { return m.rows() > rowsBeforeBurst + 20; }, 10000),
             qPrintable(m.monitor.logNow()));
    QCOMPARE(httpGet(m.port, "/healthz").status, 200);
    // Bounded: what the server's connections took is given back, or at least not piled up.
    const qint64 rssAfter = residentKib(pid);
    qInfo("%d answered, %d refused; RSS %lld KiB before, %lld KiB after", answered, refused,
          rssBefore, rssAfter);
    QVERIFY2(
        rssAfter < rssBefore + 64 * 1024,
        qPrintable(QStringLiteral("RSS %1 KiB before, %2 KiB after").arg(rssBefore).arg(rssAfter)));
    QVERIFY(m.monitor.stop());
}

QTEST_GUILESS_MAIN(tst_MonitorHttp)
#include "tst_monitorhttp.moc"
