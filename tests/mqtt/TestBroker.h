#pragma once
// Debian's mosquitto broker for one test: a free loopback port, a config written into a
// temporary folder, started and stopped by the test (and stopped when the object goes). The
// helpers beside it make a password file (mosquitto_passwd) and a throw-away CA with a server
// certificate (openssl), and read what a subscriber receives (mosquitto_sub).
#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// Makes a child process end when the test process does, even when the test aborts.
void endWithTheTest(QProcess &process);

class TestBroker {
public:
    TestBroker();
    ~TestBroker();
    TestBroker(const TestBroker &) = delete;
    TestBroker &operator=(const TestBroker &) = delete;

    // False (with the reason in error()) when a tool is missing or the broker does not start.
    bool ok() const { return m_error.isEmpty(); }
    QString error() const { return m_error; }
    QString dir() const { return m_dir.path(); }
    int port() const { return m_port; }
    // The broker's process, for a test that freezes it (SIGSTOP) and thaws it; 0 when not running.
    qint64 processId() const { return m_broker.processId(); }

    // Lines added to every listener, e.g. "password_file ..." or "allow_anonymous false".
    void setExtraConfig(const QString &lines) { m_extra = lines; }
    // TLS on the listener(s) with this CA, certificate and key.
    void setTls(const QString &caFile, const QString &certFile, const QString &keyFile);
    // Off: only the broker's notices and errors, not a line for every message, for a long run
    // that never reads the log (a benchmark: nothing drains the pipe while it waits).
    void setLogEachMessage(bool on) { m_logEachMessage = on; }
    // Also listen on 127.0.0.2, a loopback address the server certificate does not name.
    void setSecondAddress(bool on) { m_secondAddress = on; }

    bool start(); // waits until the port takes connections
    void stop();  // SIGTERM, then SIGKILL after 3 s
    // Everything the broker logged so far (log_type all); waits up to timeoutMs for needle.
    bool waitForLog(const QByteArray &needle, int timeoutMs);
    QByteArray log() const { return m_log; }

    // mosquitto_passwd -c -b: a password file with one user.
    QString makePasswordFile(const QString &user, const QString &password);
    // A CA (ca.pem) and a server certificate for localhost and 127.0.0.1 signed by it
    // (server.pem, server.key) under prefix; a second, unrelated CA as other-ca.pem.
    bool makeCertificates();

    // Runs mosquitto_sub for one message on topic, and returns "topic payload", or an empty text
    // after timeoutMs. A retained message arrives at once.
    QByteArray receiveOne(const QByteArray &topic, int timeoutMs, const QStringList &extra = {});

    // A mosquitto_sub that runs until stopped; it is subscribed when this returns true.
    bool startSubscriber(QProcess &sub, const QByteArray &topic, const QString &clientId);

private:
    bool run(const QString &program, const QStringList &args);

    QTemporaryDir m_dir;
    int m_port = 0;
    QString m_error;
    QString m_extra;
    QString m_ca, m_cert, m_key;
    bool m_secondAddress = false;
    bool m_logEachMessage = true;
    QProcess m_broker;
    QByteArray m_log;
};
