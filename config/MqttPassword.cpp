/*
 * Finds and reads the MQTT password and checks the TLS files [mqtt] names. readMqttPassword picks
 * the source: nothing without a user name, the configured password file, else a mqtt-password file
 * in the credentials folder handed in. readFrom runs the checks a file must pass and returns
 * either its value or a refusal whose message refuse builds; fileFault's test of existence, type
 * and readability is shared with tlsFileProblems.
 */
#include "config/MqttPassword.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <utility>

namespace config {

namespace {

// The permission bits as chmod writes them, e.g. "0640".
QString modeText(QFileDevice::Permissions p) {
    // Each digit adds read 4, write 2, execute 1: owner read-write and group read give 0640.
    const auto digit = [p](QFileDevice::Permission r, QFileDevice::Permission w,
                           QFileDevice::Permission x) {
        return (p.testFlag(r) ? 4 : 0) + (p.testFlag(w) ? 2 : 0) + (p.testFlag(x) ? 1 : 0);
    };
    return QStringLiteral("0%1%2%3")
        .arg(digit(QFileDevice::ReadOwner, QFileDevice::WriteOwner, QFileDevice::ExeOwner))
        .arg(digit(QFileDevice::ReadGroup, QFileDevice::WriteGroup, QFileDevice::ExeGroup))
        .arg(digit(QFileDevice::ReadOther, QFileDevice::WriteOther, QFileDevice::ExeOther));
}

MqttPassword refuse(const QString &path, const QString &why) {
    MqttPassword p;
    p.refused = true;
    p.source = path;
    p.error = QStringLiteral("%1: the MQTT password file %2").arg(path, why);
    return p;
}

// Why a file the monitor needs cannot serve, or empty. Only a regular file is opened: a FIFO
// would block the open until a writer came.
QString fileFault(const QFileInfo &info) {
    if (!info.exists())
        return QStringLiteral("does not exist");
    if (!info.isFile())
        return QStringLiteral("is not a regular file");
    QFile file(info.filePath());
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("cannot be read: %1").arg(file.errorString());
    return {};
}

MqttPassword readFrom(const QString &path, bool ownerOnly) {
    const QFileInfo info(path);
    if (const QString fault = fileFault(info); !fault.isEmpty())
        return refuse(path, fault);
    const QFileDevice::Permissions mode = info.permissions();
    // Only the configured file must be the owner's alone; the credential is read with ownerOnly
    // false. When both group and others may read, others is named.
    if (ownerOnly &&
        (mode.testFlag(QFileDevice::ReadGroup) || mode.testFlag(QFileDevice::ReadOther)))
        return refuse(path,
                      QStringLiteral("may be read by %1 (mode %2): make it the owner's "
                                     "only with chmod 600")
                          .arg(mode.testFlag(QFileDevice::ReadOther) ? QStringLiteral("others")
                                                                     : QStringLiteral("its group"),
                               modeText(mode)));
    // The stat size allows a trailing \r\n beyond the longest password, so a far larger file is
    // refused before it is read.
    if (info.size() > kLongestMqttPassword + 2)
        return refuse(path, QStringLiteral("is longer than a password may be (%1 bytes)")
                                .arg(kLongestMqttPassword));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return refuse(path, QStringLiteral("cannot be read: %1").arg(file.errorString()));
    // Reads one byte past what the checks allow, so a file that grew since the stat is still
    // caught as too long once the line end is chopped.
    QByteArray value = file.read(kLongestMqttPassword + 3);
    // Only one \n and then one \r are dropped: "pw\r\n" gives pw, while any other byte, spaces
    // included, stays in the password.
    if (value.endsWith('\n'))
        value.chop(1);
    if (value.endsWith('\r'))
        value.chop(1);
    if (value.size() > kLongestMqttPassword)
        return refuse(path, QStringLiteral("is longer than a password may be (%1 bytes)")
                                .arg(kLongestMqttPassword));
    if (value.isEmpty())
        return refuse(path, QStringLiteral("is empty"));
    MqttPassword p;
    p.source = path;
    p.value = value;
    return p;
}

} // namespace

QStringList tlsFileProblems(const MqttConfig &mqtt) {
    QStringList problems;
    // Each file named is checked for existence, type and readability, not for its mode; every
    // fault is collected rather than stopping at the first.
    for (const auto &[path, key] :
         {std::pair{&mqtt.caFile, "ca_file"}, std::pair{&mqtt.certFile, "cert_file"},
          std::pair{&mqtt.keyFile, "key_file"}}) {
        if (path->isEmpty())
            continue;
        if (const QString fault = fileFault(QFileInfo(*path)); !fault.isEmpty())
            problems << QStringLiteral("%1: the MQTT %2 %3").arg(*path, QLatin1String(key), fault);
    }
    return problems;
}

MqttPassword readMqttPassword(const MqttConfig &mqtt, const QByteArray &credentialsDirectory) {
    // No password is looked for without a user name, as MQTT sends one only with a name.
    if (mqtt.username.isEmpty())
        return {};
    if (!mqtt.passwordFile.isEmpty())
        return readFrom(mqtt.passwordFile, true);
    if (credentialsDirectory.isEmpty())
        return {};
    const QString credential =
        QDir(QFile::decodeName(credentialsDirectory)).filePath(QStringLiteral("mqtt-password"));
    // A dangling link is passed on, so fileFault refuses it as not existing rather than it being
    // passed over.
    if (!QFileInfo::exists(credential) && !QFileInfo(credential).isSymLink())
        return {};
    return readFrom(credential, false);
}

} // namespace config
