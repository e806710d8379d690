// The monitor's HTTP side as its real consumers see it, while it polls the virtual sensor: a
// Prometheus (Debian's) scrapes it and its own API returns the sensor's pH as the store has it,
// promtool finds nothing to say of the metrics, and headless Chromium shows the page with every
// sensor's name and value (its screenshot is kept in the build folder).
#include "tests/cli/HttpMonitor.h"
#include "tests/support/RequirePeer.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTest>
#include <QUrl>
#include <csignal>

namespace {

QString program(const char *name) {
    return QStandardPaths::findExecutable(QString::fromLatin1(name));
}

// tank-a and tank-b answer, at 200 and 500 ms; tank-gone never does.
struct RunningMonitor : HttpMonitor {
    QString start() {
        return HttpMonitor::start({{QStringLiteral("tank-a"), 1, 200},
                                   {QStringLiteral("tank-b"), 2, 500},
                                   {QStringLiteral("tank-gone"), 9, 1000}});
    }
};

// Chromium's helpers (zygote, renderer, GPU process) outlive a browser that was killed on a
// timeout: every process whose command line names this run's own profile folder is ended, by
// its id.
void endProcessesOf(const QString &profile) {
    const QByteArray marker = ("--user-data-dir=" + profile).toUtf8();
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString &pid : pids) {
        bool number = false;
        const qint64 id = pid.toLongLong(&number);
        if (!number)
            continue;
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().contains(marker))
            ::kill(pid_t(id), SIGKILL);
    }
}

} // namespace

class tst_MonitorPeers : public QObject {
    Q_OBJECT
private slots:
    void prometheusScrapesIt();
    void chromiumShowsThePage();
};

void tst_MonitorPeers::prometheusScrapesIt() {
    const QString prometheus = program("prometheus"), promtool = program("promtool");
    QX_REQUIRE_PEER(!prometheus.isEmpty() && !promtool.isEmpty(),
                    "prometheus and promtool are not installed (Debian's prometheus)");
    RunningMonitor m;
    QVERIFY2(m.start().isEmpty(), qPrintable(m.monitor.logNow()));

    // promtool's lint of the text as served.
    QProcess lint;
    lint.start(promtool, {QStringLiteral("check"), QStringLiteral("metrics")});
    QVERIFY(lint.waitForStarted());
    lint.write(httpGet(m.port, "/metrics").body);
    lint.closeWriteChannel();
    QVERIFY(lint.waitForFinished(30000));
    const QByteArray said = lint.readAllStandardOutput() + lint.readAllStandardError();
    QVERIFY2(lint.exitCode() == 0 && said.trimmed().isEmpty(), said.constData());

    const int webPort = loopback::freePort();
    const QString config = m.line.dir.filePath(QStringLiteral("prometheus.yml"));
    QVERIFY(writeTextFile(config, QStringLiteral("global:\n  scrape_interval: 1s\n"
                                                 "scrape_configs:\n  - job_name: line1\n"
                                                 "    static_configs:\n"
                                                 "      - targets: ['127.0.0.1:%1']\n")
                                      .arg(m.port)
                                      .toUtf8()));
    QProcess server;
    server.setProcessChannelMode(QProcess::MergedChannels);
    server.start(prometheus, {QStringLiteral("--config.file=") + config,
                              QStringLiteral("--storage.tsdb.path=") + m.line.dir.filePath("tsdb"),
                              QStringLiteral("--web.listen-address=127.0.0.1:%1").arg(webPort)});
    QVERIFY(server.waitForStarted());
    const QByteArray query =
        "/api/v1/query?query=" + QUrl::toPercentEncoding(R"(qx7305t_ph{sensor="tank-a"})");
    QJsonArray result;
    const bool scraped = waitUntil(
        [&] {
            const HttpAnswer a = httpGet(webPort, query, 2000);
            result = QJsonDocument::fromJson(a.body)["data"]["result"].toArray();
            return a.status == 200 && !result.isEmpty();
        },
        30000);
    const QByteArray serverLog = server.readAll();
    server.terminate();
    server.waitForFinished(10000);
    QVERIFY2(scraped, serverLog.constData());
    const QJsonObject sample = result.first().toObject();
    QCOMPARE(sample["metric"]["address"].toString(), QStringLiteral("1"));
    QCOMPARE(sample["metric"]["line"].toString(), m.line.link());
    // The virtual sensor's pH stays as it is: the store's last reading says the same.
    const auto rows = readingsOf(m.line.storePath(), QStringLiteral("tank-a"));
    QVERIFY(!rows.empty());
    QCOMPARE(sample["value"].toArray().at(1).toString().toDouble(),
             rows.back().record->phHundredths / 100.0);
    QVERIFY(m.monitor.stop());
}

void tst_MonitorPeers::chromiumShowsThePage() {
    const QString chromium = program("chromium");
    QX_REQUIRE_PEER(!chromium.isEmpty(), "chromium is not installed (Debian's chromium)");
    RunningMonitor m;
    QVERIFY2(m.start().isEmpty(), qPrintable(m.monitor.logNow()));
    QVERIFY(waitUntil([&] { return readingsOf(m.line.storePath()).size() >= 20; }, 20000));
    const QString url = QStringLiteral("http://127.0.0.1:%1/").arg(m.port);
    // Root needs --no-sandbox; the profile is a folder of this run's own, in its temporary one.
    const QString profile = m.line.dir.filePath("chromium");
    const QStringList headless{QStringLiteral("--headless"), QStringLiteral("--no-sandbox"),
                               QStringLiteral("--disable-gpu"), QStringLiteral("--hide-scrollbars"),
                               QStringLiteral("--user-data-dir=") + profile};
    const auto ended = qScopeGuard([&] { endProcessesOf(profile); });
    // The page as Chromium built it, and as it looks: 1200 px wide, and a phone's 390.
    const CliRun dom = runCliProgram(headless + QStringList{QStringLiteral("--dump-dom"), url}, {},
                                     60000, chromium);
    QVERIFY2(dom.finished && dom.exitCode == 0, qPrintable(dom.err));
    const auto rows = readingsOf(m.line.storePath(), QStringLiteral("tank-a"));
    for (const QString &shown :
         {QStringLiteral("tank-a"), QStringLiteral("tank-b"), QStringLiteral("tank-gone"),
          QStringLiteral("pH %1").arg(rows.back().record->phHundredths / 100.0, 0, 'f', 2),
          QStringLiteral("never answered"), QStringLiteral("answering")})
        QVERIFY2(dom.out.contains(shown), qPrintable(shown));
    const QDir out(QStringLiteral(QX_SCREENSHOT_DIR));
    QDir().mkpath(out.path());
    for (const auto &[name, size] :
         {std::pair{"page-wide.png", "1200,1400"}, std::pair{"page-phone.png", "390,1600"}}) {
        const QString file = out.filePath(QString::fromLatin1(name));
        QFile::remove(file);
        const CliRun shot = runCliProgram(
            headless + QStringList{QStringLiteral("--screenshot=") + file,
                                   QStringLiteral("--window-size=") + QString::fromLatin1(size),
                                   url},
            {}, 60000, chromium);
        QVERIFY2(shot.finished && shot.exitCode == 0, qPrintable(shot.err));
        const QImage image(file);
        QVERIFY2(!image.isNull(), qPrintable(file));
        QCOMPARE(image.width(), QString::fromLatin1(size).section(',', 0, 0).toInt());
    }
    QVERIFY(m.monitor.stop());
}

QTEST_GUILESS_MAIN(tst_MonitorPeers)
#include "tst_monitorpeers.moc"
