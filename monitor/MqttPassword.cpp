/*
 * Reads the MQTT password for a config that names a user. The password comes from the configured
 * password file, or else from an "mqtt-password" entry in a credentials folder. readFrom checks
 * the file's existence, type, permissions and size before opening it, then strips a line ending.
 * The result has one of three forms: empty when no password applies, refused with a one-line
 * error, or holding the value and the path it came from.
 */
#include "monitor/MqttPassword.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace monitor {

namespace {

// The permission bits as chmod writes them, e.g. "0640".
QString modeText(QFileDevice::Permissions p) {
    // Each octal digit sums 4, 2 and 1 for read, write and execute; owner read-write and group
    // read give "0640".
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

MqttPassword readFrom(const QString &path, bool ownerOnly) {
    const QFileInfo info(path);
    if (!info.exists())
        return refuse(path, QStringLiteral("does not exist"));
    // Only a regular file is opened: a FIFO would block the open until a writer came.
    if (!info.isFile())
        return refuse(path, QStringLiteral("is not a regular file"));
    const QFileDevice::Permissions mode = info.permissions();
    if (ownerOnly &&
        (mode.testFlag(QFileDevice::ReadGroup) || mode.testFlag(QFileDevice::ReadOther)))
        return refuse(path,
                      QStringLiteral("may be read by %1 (mode %2): make it the owner's "
                                     "only with chmod 600")
                          .arg(mode.testFlag(QFileDevice::ReadOther) ? QStringLiteral("others")
                                                                     : QStringLiteral("its group"),
                               modeText(mode)));
    // The size is checked before anything is read; two bytes over the limit are allowed for a
    // trailing "\r\n".
    if (info.size() > kLongestMqttPassword + 2)
        return refuse(path, QStringLiteral("is longer than a password may be (%1 bytes)")
                                .arg(kLongestMqttPassword));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return refuse(path, QStringLiteral("cannot be read: %1").arg(file.errorString()));
    // Reading one byte past limit+2 means a file that grew after the size check still ends up too
    // long after the chopping below.
    QByteArray value = file.read(kLongestMqttPassword + 3);
    // The '\n' is removed before the '\r', so "pw\r\n" becomes "pw"; only one line ending is
    // stripped.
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

// With no username, no password is looked for at all. A configured file must be the owner's only,
// while the credential file is read without that permission check.
MqttPassword readMqttPassword(const MqttConfig &mqtt, const QByteArray &credentialsDirectory) {
    if (mqtt.username.isEmpty())
        return {};
    if (!mqtt.passwordFile.isEmpty())
        return readFrom(mqtt.passwordFile, true);
    if (credentialsDirectory.isEmpty())
        return {};
    const QString credential =
        QDir(QFile::decodeName(credentialsDirectory)).filePath(QStringLiteral("mqtt-password"));
    // A dangling symlink fails exists() but is still passed on, so readFrom refuses it as missing
    // instead of it being silently skipped.
    if (!QFileInfo::exists(credential) && !QFileInfo(credential).isSymLink())
        return {};
    return readFrom(credential, false);
}

} // namespace monitor
