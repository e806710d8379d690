#pragma once
// The broker password of a monitor: from the file the config names (password_file), else from
// the systemd credential mqtt-password ($CREDENTIALS_DIRECTORY/mqtt-password, given by
// LoadCredential=), else none. Never from the command line or the config itself, and never in a
// message: the errors name the file and what is wrong with it, not what it holds. Also the check
// that the TLS files named in [mqtt] are there to be read.
#include "config/MonitorConfig.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace config {

// The longest password MQTT carries (a two-byte length).
constexpr qint64 kLongestMqttPassword = 65535;

struct MqttPassword {
    bool refused = false; // the file is there but may not or cannot be used; see error
    QString error;        // "FILE: why", without the password
    QString source;       // the file it came from; empty when there is none
    QByteArray value;     // empty when there is none
};

// No password is looked for without a user name (MQTT sends one only with the other). A
// password_file must be a regular file that only its owner may read (no read permission for group
// or others); the credential is taken whatever its mode, as systemd makes it readable by the
// service alone. One trailing line break is dropped; an empty password is refused.
MqttPassword readMqttPassword(const MqttConfig &mqtt, const QByteArray &credentialsDirectory);

// "FILE: the MQTT ca_file does not exist" and the like for each of ca_file, cert_file and
// key_file given that is not a regular file this process can read; empty when all are.
QStringList tlsFileProblems(const MqttConfig &mqtt);

} // namespace config
