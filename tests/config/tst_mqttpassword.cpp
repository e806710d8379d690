// The broker password read from its file or from the systemd credential: which file wins, the
// modes refused with their reason, the line break dropped, and never the password in a message.
#include "config/MqttPassword.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace config;

namespace {

// A password distinctive enough that finding it in an error message can only mean the message
// repeats it; passwordFile checks for exactly that.
const QByteArray kPassword = "Vq3-unmistakable-pw";

// Sets the permissions only after writing and closing, so a read-only mode such as 0400 cannot
// block the write. Any failure aborts the whole run with qFatal, since a broken setup is not a
// test result.
void writeFile(const QString &path, const QByteArray &content, QFileDevice::Permissions mode) {
    QFile f(path);
    // A short write counts as a failure, just as a failed open does.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(content) != content.size())
        qFatal("cannot write %s", qPrintable(path));
    f.close();
    if (!f.setPermissions(mode))
        qFatal("cannot chmod %s", qPrintable(path));
}

// Mode 0600, the mode the password file is expected to have.
constexpr QFileDevice::Permissions kOwnerRw = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

} // namespace

class TestMqttPassword : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls init before every test function and every data row. Replacing m_dir deletes
    // the previous temporary directory, so each row starts in an empty one. Without this,
    // passwordFile's mkdir of credentials would fail from the second row on.
    void init();
    void passwordFile_data();
    void passwordFile();
    void credentialAndItsPlace();
    void tlsFilesMustBeThere();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestMqttPassword::init() {
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestMqttPassword::passwordFile_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("mode"); // -1: a directory in the file's place; 0: no file
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<QString>("refusal"); // empty: accepted

    using P = QFileDevice;
    // The column is an int, so the flags are stored as an int here and cast back to Permissions in
    // passwordFile.
    const int rw = int(kOwnerRw);
    QTest::newRow("0600") << kPassword << rw << kPassword << QString();
    QTest::newRow("0400") << kPassword << int(P::ReadOwner) << kPassword << QString();
    QTest::newRow("0600, newline dropped") << kPassword + "\n" << rw << kPassword << QString();
    QTest::newRow("0600, CR LF dropped") << kPassword + "\r\n" << rw << kPassword << QString();
    // Only the one line break that ends the file: the rest is the password's.
    QTest::newRow("0600, one of two newlines") << kPassword + "\n\n"
                                               << rw << kPassword + "\n"
                                               << QString();
    // Only a line break is dropped: surrounding blanks belong to the password.
    QTest::newRow("0600, spaces kept")
        << " " + kPassword + " " << rw << " " + kPassword + " " << QString();
    // The reason names the mode in octal, and for the group case it adds the chmod hint.
    QTest::newRow("0640") << kPassword << int(kOwnerRw | P::ReadGroup) << QByteArray()
                          << "may be read by its group (mode 0640): make it the owner's only "
                             "with chmod 600";
    QTest::newRow("0604") << kPassword << int(kOwnerRw | P::ReadOther) << QByteArray()
                          << "may be read by others (mode 0604)";
    // With both group and other read bits set, the expected reason names others, not the group.
    QTest::newRow("0644") << kPassword << int(kOwnerRw | P::ReadGroup | P::ReadOther)
                          << QByteArray() << "may be read by others (mode 0644)";
    QTest::newRow("0440") << kPassword << int(P::ReadOwner | P::ReadGroup) << QByteArray()
                          << "may be read by its group (mode 0440)";
    // With mode 0 no file is written, so this row's content is never used.
    QTest::newRow("missing") << kPassword << 0 << QByteArray() << "does not exist";
    QTest::newRow("a directory") << kPassword << -1 << QByteArray() << "is not a regular file";
    QTest::newRow("empty") << QByteArray() << rw << QByteArray() << "is empty";
    // A file holding only a newline is empty once that line break is dropped.
    QTest::newRow("only a newline") << QByteArray("\n") << rw << QByteArray() << "is empty";
    QTest::newRow("longer than MQTT carries")
        << QByteArray(int(kLongestMqttPassword) + 1, 'p') << rw << QByteArray()
        << "is longer than a password may be";
    // The length limit applies after the trailing line break is dropped, so a password of exactly
    // kLongestMqttPassword bytes plus a newline is accepted.
    QTest::newRow("longest, with newline")
        << QByteArray(int(kLongestMqttPassword), 'p') + "\n"
        << rw << QByteArray(int(kLongestMqttPassword), 'p') << QString();
}

void TestMqttPassword::passwordFile() {
    QFETCH(QByteArray, content);
    QFETCH(int, mode);
    QFETCH(QByteArray, expected);
    QFETCH(QString, refusal);
    const QString path = m_dir->filePath(QStringLiteral("line1.mqtt-password"));
    // A positive mode writes the file, a negative one puts a directory in its place, and zero
    // leaves the path absent.
    if (mode > 0)
        writeFile(path, content, QFileDevice::Permissions(mode));
    else if (mode < 0)
        QVERIFY(QDir().mkdir(path));
    // A credential beside it must not be taken when the config names a file.
    const QString credentials = m_dir->filePath(QStringLiteral("credentials"));
    QVERIFY(QDir().mkdir(credentials));
    // This content differs from every expected value, so reading the credential instead of the
    // named file would fail the value check.
    writeFile(credentials + QStringLiteral("/mqtt-password"), "from-the-credential", kOwnerRw);

    MqttConfig mqtt;
    mqtt.username = QStringLiteral("logger");
    mqtt.passwordFile = path;
    const MqttPassword p = readMqttPassword(mqtt, QFile::encodeName(credentials));
    QCOMPARE(p.refused, !refusal.isEmpty());
    // source is the configured path even for a refused file, so the message can name it.
    QCOMPARE(p.source, path);
    QCOMPARE(p.value, expected);
    if (refusal.isEmpty()) {
        QCOMPARE(p.error, QString());
    } else {
        QVERIFY2(p.error.startsWith(path + QStringLiteral(": the MQTT password file ")),
                 qPrintable(p.error));
        QVERIFY2(p.error.contains(refusal), qPrintable(p.error));
        // The check for "ppppp" catches the over-long row, whose content is all 'p'; kPassword
        // covers the other rows.
        QVERIFY2(!p.error.contains(QLatin1String(kPassword)) &&
                     !p.error.contains(QStringLiteral("ppppp")),
                 qPrintable(p.error));
    }
}

// With no password_file set, the password comes from mqtt-password in the credentials directory,
// if it is there.
void TestMqttPassword::credentialAndItsPlace() {
    const QString credentials = m_dir->filePath(QStringLiteral("credentials"));
    QVERIFY(QDir().mkdir(credentials));
    const QString credential = credentials + QStringLiteral("/mqtt-password");
    MqttConfig mqtt;
    mqtt.username = QStringLiteral("logger");

    // No password_file and no credential: a login without a password.
    MqttPassword p = readMqttPassword(mqtt, QFile::encodeName(credentials));
    QVERIFY(!p.refused);
    QCOMPARE(p.value, QByteArray());
    QCOMPARE(p.source, QString());
    // An empty credentials directory argument also yields no password, and no refusal.
    p = readMqttPassword(mqtt, QByteArray());
    QVERIFY(!p.refused);
    QCOMPARE(p.value, QByteArray());

    // systemd hands the credential to the service alone, whatever mode its copy shows: not
    // refused, as the owner's-only rule guards files a user places.
    writeFile(credential, kPassword + "\n",
              kOwnerRw | QFileDevice::ReadGroup | QFileDevice::ReadOther);
    // The copy has mode 0644 here and is still accepted.
    p = readMqttPassword(mqtt, QFile::encodeName(credentials));
    QVERIFY2(!p.refused, qPrintable(p.error));
    QCOMPARE(p.value, kPassword);
    QCOMPARE(p.source, credential);

    // No user name: MQTT sends no password, so none is looked for.
    mqtt.username.clear();
    p = readMqttPassword(mqtt, QFile::encodeName(credentials));
    QVERIFY(!p.refused);
    QCOMPARE(p.value, QByteArray());

    // A credential that is there but unusable is refused, as a file would be.
    mqtt.username = QStringLiteral("logger");
    writeFile(credential, "", kOwnerRw);
    p = readMqttPassword(mqtt, QFile::encodeName(credentials));
    QVERIFY(p.refused);
    QVERIFY2(p.error.contains(QStringLiteral("is empty")), qPrintable(p.error));
    QVERIFY(QFile::remove(credential));
    // A directory at the credential's name is refused, just as one at a file's path is.
    QVERIFY(QDir().mkdir(credential));
    p = readMqttPassword(mqtt, QFile::encodeName(credentials));
    QVERIFY(p.refused);
    QVERIFY2(p.error.contains(QStringLiteral("is not a regular file")), qPrintable(p.error));
}

// tlsFileProblems returns one message per named TLS file that is missing or not a regular file.
void TestMqttPassword::tlsFilesMustBeThere() {
    // Found at --check and at the start, not at the first connect of a service left running.
    const QString ca = m_dir->filePath(QStringLiteral("ca.pem"));
    const QString cert = m_dir->filePath(QStringLiteral("box7.crt"));
    const QString key = m_dir->filePath(QStringLiteral("box7.key"));
    // The CA file is readable by everyone and still raises no problem: these files are checked
    // only for existence and kind.
    writeFile(ca, "ca", kOwnerRw | QFileDevice::ReadGroup | QFileDevice::ReadOther);
    writeFile(cert, "cert", kOwnerRw);
    MqttConfig mqtt;
    mqtt.tls = true;
    // With TLS on but no files named, nothing is checked.
    QCOMPARE(tlsFileProblems(mqtt), QStringList());
    mqtt.caFile = ca;
    mqtt.certFile = cert;
    mqtt.keyFile = key;
    QCOMPARE(tlsFileProblems(mqtt),
             QStringList{key + QStringLiteral(": the MQTT key_file does not exist")});
    QVERIFY(QDir().mkdir(key));
    QCOMPARE(tlsFileProblems(mqtt),
             QStringList{key + QStringLiteral(": the MQTT key_file is not a regular file")});
    // The directory must go before writeFile can create a file at the same path.
    QVERIFY(QDir().rmdir(key));
    writeFile(key, "key", kOwnerRw);
    QCOMPARE(tlsFileProblems(mqtt), QStringList());
    QVERIFY(QFile::remove(ca));
    QVERIFY(QFile::remove(cert));
    // Two missing files give two messages, ca_file before cert_file.
    QCOMPARE(tlsFileProblems(mqtt),
             (QStringList{ca + QStringLiteral(": the MQTT ca_file does not exist"),
                          cert + QStringLiteral(": the MQTT cert_file does not exist")}));
}

// No QApplication is created, as these tests only touch files.
QTEST_APPLESS_MAIN(TestMqttPassword)
#include "tst_mqttpassword.moc"
