/*
 * Runs a private mosquitto broker for one test: it is bound to a free loopback port and configured
 * by a file written into a temporary folder. Each problem, whether a missing tool, a failed helper
 * command or a broker that will not start, is stored in m_error. ok() reports that, and start()
 * refuses to run once it is set. The broker's merged output is appended to m_log as it arrives;
 * waitForLog() and start() poll it while QTest::qWaitFor keeps events flowing. Password files and
 * certificates are made through run(), and subscribers are separate mosquitto_sub processes.
 */
#include "tests/mqtt/TestBroker.h"
#include "tests/support/LoopbackPort.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QStandardPaths>
#include <QTest>

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif
#include <unistd.h>

// On Linux, the modifier runs in the child between fork and exec. It asks the kernel to send
// SIGKILL to the child when its parent dies.
void endWithTheTest(QProcess &process) {
#ifdef __linux__
    // A test that aborts runs no destructor; its broker and subscribers go with it all the same.
    process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
#else
    Q_UNUSED(process);
#endif
}

// The constructor never throws. Every missing tool appends its own reason to m_error, and a port
// of 0 counts as no port found. Each tool is looked up on PATH first and then in /usr/sbin.
TestBroker::TestBroker() : m_port(loopback::freePort()) {
    for (const char *tool : {"mosquitto", "mosquitto_sub", "mosquitto_passwd", "openssl"}) {
        const QString name = QString::fromLatin1(tool);
        if (QStandardPaths::findExecutable(name).isEmpty() &&
            QStandardPaths::findExecutable(name, {QStringLiteral("/usr/sbin")}).isEmpty())
            m_error += name + QStringLiteral(" is not installed (scripts/deps); ");
    }
    if (!m_dir.isValid() || m_port == 0)
        m_error += QStringLiteral("no temporary folder or free port");
    // The broker logs to stderr (log_dest stderr in start()), so merging the channels makes its
    // log arrive through readyRead.
    m_broker.setProcessChannelMode(QProcess::MergedChannels);
    endWithTheTest(m_broker);
    // The connection belongs to the member m_broker, so it ends with the object before `this`
    // becomes invalid.
    QObject::connect(&m_broker, &QProcess::readyRead, [this] { m_log += m_broker.readAll(); });
}

TestBroker::~TestBroker() {
    stop();
}

void TestBroker::setTls(const QString &caFile, const QString &certFile, const QString &keyFile) {
    m_ca = caFile;
    m_cert = certFile;
    m_key = keyFile;
}

bool TestBroker::start() {
    if (!ok())
        return false;
    // Running as root, the broker would drop to the user mosquitto, who may not read our files.
    const passwd *me = ::getpwuid(::getuid());
    // When getpwuid fails, the config names root, the same user the broker would otherwise switch
    // away from.
    QString conf =
        QStringLiteral("per_listener_settings false\npersistence false\nlog_dest stderr\n%1"
                       "user %2\n")
            .arg(m_logEachMessage ? QStringLiteral("log_type all\n") : QString(),
                 QString::fromLocal8Bit(me ? me->pw_name : "root"));
    // The check is a plain text search: any mention of allow_anonymous in the extra lines,
    // including "allow_anonymous false", stops the default "true" from being added.
    conf += m_extra.contains(QLatin1String("allow_anonymous"))
                ? m_extra + QLatin1Char('\n')
                : m_extra + QStringLiteral("\nallow_anonymous true\n");
    QStringList addresses{QStringLiteral("127.0.0.1")};
    if (m_secondAddress)
        addresses << QStringLiteral("127.0.0.2");
    // Each address gets its own listener on the same port. With TLS set, every listener repeats
    // the same cafile, certfile and keyfile lines.
    for (const QString &address : addresses) {
        conf += QStringLiteral("listener %1 %2\n").arg(m_port).arg(address);
        if (!m_ca.isEmpty())
            conf += QStringLiteral("cafile %1\ncertfile %2\nkeyfile %3\n").arg(m_ca, m_cert, m_key);
    }
    QFile file(m_dir.filePath(QStringLiteral("mosquitto.conf")));
    if (!file.open(QIODevice::WriteOnly) || file.write(conf.toUtf8()) < 0) {
        m_error = QStringLiteral("cannot write the broker's config");
        return false;
    }
    file.close();
    QString program = QStandardPaths::findExecutable(QStringLiteral("mosquitto"));
    if (program.isEmpty())
        program = QStandardPaths::findExecutable(QStringLiteral("mosquitto"),
                                                 {QStringLiteral("/usr/sbin")});
    // Clearing the log keeps waitForLog() after a restart from matching lines written by the
    // previous run.
    m_log.clear();
    m_broker.start(program, {QStringLiteral("-c"), file.fileName()});
    if (!m_broker.waitForStarted(5000)) {
        m_error = QStringLiteral("mosquitto did not start: ") + m_broker.errorString();
        return false;
    }
    // The wait ends early if the broker exits, for example on a bad config. The state check
    // afterwards tells that case apart from success. The error then quotes the broker's own log.
    if (!QTest::qWaitFor(
            [this] {
                return loopback::acceptsConnections(m_port) ||
                       m_broker.state() == QProcess::NotRunning;
            },
            5000) ||
        m_broker.state() == QProcess::NotRunning) {
        m_error = QStringLiteral("mosquitto does not listen on %1: %2")
                      .arg(m_port)
                      .arg(QString::fromLocal8Bit(m_log));
        return false;
    }
    return true;
}

void TestBroker::stop() {
    if (m_broker.state() == QProcess::NotRunning)
        return;
    // Output still buffered after the process ends is collected by the final readAll.
    m_broker.terminate();
    if (!m_broker.waitForFinished(3000)) {
        m_broker.kill();
        m_broker.waitForFinished(3000);
    }
    m_log += m_broker.readAll();
}

// The whole log since the last start() is searched. A needle logged before this call therefore
// succeeds at once.
bool TestBroker::waitForLog(const QByteArray &needle, int timeoutMs) {
    return QTest::qWaitFor([&] { return m_log.contains(needle); }, timeoutMs);
}

// Runs the program synchronously, for at most 20 s. It succeeds only on a normal exit with code 0.
// On failure, the command and its output overwrite m_error, which also makes ok() false for a
// later start().
bool TestBroker::run(const QString &program, const QStringList &args) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, args);
    const bool done = process.waitForFinished(20000) &&
                      process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    if (!done)
        m_error = QStringLiteral("%1 %2 failed: %3")
                      .arg(program, args.join(QLatin1Char(' ')),
                           QString::fromLocal8Bit(process.readAll()));
    return done;
}

// mosquitto_passwd -c creates or overwrites the file with this single user. An empty path means
// the command failed.
QString TestBroker::makePasswordFile(const QString &user, const QString &password) {
    const QString path = m_dir.filePath(QStringLiteral("passwords"));
    return run(QStringLiteral("mosquitto_passwd"),
               {QStringLiteral("-c"), QStringLiteral("-b"), path, user, password})
               ? path
               : QString();
}

// The steps run in order and stop at the first failure. First two self-signed CAs, then a server
// key and request, then the request signed by ca.pem. Keys are unencrypted P-256, and certificates
// last two days.
bool TestBroker::makeCertificates() {
    const auto at = [this](const char *name) { return m_dir.filePath(QString::fromLatin1(name)); };
    // The extension file gives the server certificate its subjectAltName entries. It does not name
    // 127.0.0.2.
    QFile ext(at("server.ext"));
    if (!ext.open(QIODevice::WriteOnly) ||
        ext.write("subjectAltName=DNS:localhost,IP:127.0.0.1\n") < 0)
        return false;
    ext.close();
    const QString openssl = QStringLiteral("openssl");
    const QStringList ec{QStringLiteral("-newkey"), QStringLiteral("ec"),
                         QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"),
                         QStringLiteral("-nodes")};
    const auto selfSigned = [&](const char *key, const char *pem, const char *cn) {
        return run(openssl,
                   QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + ec +
                       QStringList{QStringLiteral("-keyout"), at(key), QStringLiteral("-out"),
                                   at(pem), QStringLiteral("-days"), QStringLiteral("2"),
                                   QStringLiteral("-subj"), QString::fromLatin1(cn)});
    };
    return selfSigned("ca.key", "ca.pem", "/CN=qx test CA") &&
           selfSigned("other-ca.key", "other-ca.pem", "/CN=qx other CA") &&
           run(openssl,
               QStringList{QStringLiteral("req")} + ec +
                   QStringList{QStringLiteral("-keyout"), at("server.key"), QStringLiteral("-out"),
                               at("server.csr"), QStringLiteral("-subj"),
                               QStringLiteral("/CN=localhost")}) &&
           run(openssl, {QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
                         at("server.csr"), QStringLiteral("-CA"), at("ca.pem"),
                         QStringLiteral("-CAkey"), at("ca.key"), QStringLiteral("-CAcreateserial"),
                         QStringLiteral("-out"), at("server.pem"), QStringLiteral("-days"),
                         QStringLiteral("2"), QStringLiteral("-extfile"), at("server.ext")});
}

// -C 1 makes mosquitto_sub exit after one message, and -W is its timeout in whole seconds, at
// least 1. For example, 2500 ms gives -W 2 and 500 ms gives -W 1. The process wait allows 3 s more
// before killing it.
QByteArray TestBroker::receiveOne(const QByteArray &topic, int timeoutMs,
                                  const QStringList &extra) {
    QProcess sub;
    endWithTheTest(sub);
    sub.start(QStringLiteral("mosquitto_sub"),
              QStringList{QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
                          QString::number(m_port), QStringLiteral("-q"), QStringLiteral("1"),
                          QStringLiteral("-t"), QString::fromUtf8(topic), QStringLiteral("-v"),
                          QStringLiteral("-C"), QStringLiteral("1"), QStringLiteral("-W"),
                          QString::number(std::max(1, timeoutMs / 1000))} +
                  extra);
    if (!sub.waitForFinished(timeoutMs + 3000)) {
        sub.kill();
        sub.waitForFinished(3000);
    }
    return sub.readAllStandardOutput().trimmed();
}

// The fixed client id lets the broker's "Received SUBSCRIBE from <id>" line be matched. This
// depends on the broker writing that line to its log.
bool TestBroker::startSubscriber(QProcess &sub, const QByteArray &topic, const QString &clientId) {
    sub.start(QStringLiteral("mosquitto_sub"),
              {QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
               QString::number(m_port), QStringLiteral("-q"), QStringLiteral("1"),
               QStringLiteral("-i"), clientId, QStringLiteral("-t"), QString::fromUtf8(topic),
               QStringLiteral("-v")});
    return sub.waitForStarted(5000) &&
           waitForLog(QStringLiteral("Received SUBSCRIBE from %1").arg(clientId).toUtf8(), 5000);
}
