#include "config/MqttNames.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QList>
#include <algorithm>

namespace config {

bool isNameCharacter(QChar c) {
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') ||
           u == u'-' || u == u'_';
}

QString idPart(const QString &name) {
    if (name.isEmpty())
        return QStringLiteral("localhost");
    QString out = name;
    for (QChar &c : out)
        if (!isNameCharacter(c))
            c = QLatin1Char('_');
    return out;
}

bool isClientId(const QString &id) {
    return !id.isEmpty() && id.size() <= kLongestClientId &&
           std::all_of(id.begin(), id.end(), isNameCharacter);
}

// One cut to the longest id would give two configs whose names differ only past the cut one id:
// the broker would throw each off for the other, and their discovery ids would collide. A longer
// id keeps its start and ends in a short hash of the whole, so it stays apart; an id that fits
// stays as it always was (brokers' access lists and retained discovery topics name it).
QString defaultClientId(const QString &host, const QString &base) {
    const QString whole = QStringLiteral("qx7305t-%1-%2").arg(host, base);
    if (whole.size() <= kLongestClientId)
        return whole;
    const QByteArray hash =
        QCryptographicHash::hash(whole.toUtf8(), QCryptographicHash::Sha256).toHex().left(8);
    return whole.left(kLongestClientId - 1 - hash.size()) + QLatin1Char('-') +
           QString::fromLatin1(hash);
}

std::optional<QString> mqttTextFault(const QString &text) {
    for (const char32_t u : text.toUcs4()) {
        const auto code = [u] {
            return QStringLiteral("U+%1").arg(uint(u), 4, 16, QLatin1Char('0')).toUpper();
        };
        if (u < 0x20 || (u >= 0x7f && u <= 0x9f))
            return QStringLiteral("a control character (%1)").arg(code());
        if ((u >= 0xfdd0 && u <= 0xfdef) || (u & 0xfffe) == 0xfffe)
            return QStringLiteral("a non-character (%1)").arg(code());
    }
    return std::nullopt;
}

std::optional<QString> topicPrefixFault(const QString &prefix) {
    const QString key = keyName(Key::TopicPrefix);
    if (prefix.isEmpty())
        return QStringLiteral("%1 must not be empty").arg(key);
    if (prefix.contains(QLatin1Char('#')) || prefix.contains(QLatin1Char('+')))
        return QStringLiteral("%1 must not hold the wildcards '#' or '+'").arg(key);
    if (prefix.startsWith(QLatin1Char('/')) || prefix.endsWith(QLatin1Char('/')) ||
        prefix.contains(QStringLiteral("//")))
        return QStringLiteral("%1 must not start or end with '/' or have an empty level ('//')")
            .arg(key);
    if (prefix.startsWith(QLatin1Char('$')))
        return QStringLiteral("%1 must not start with '$' (the broker's own topics)").arg(key);
    if (const auto fault = mqttTextFault(prefix))
        return QStringLiteral("%1 must not hold %2").arg(key, *fault);
    if (prefix.toUtf8().size() > keyMax(Key::TopicPrefix))
        return QStringLiteral("%1 must be at most %2 bytes of UTF-8")
            .arg(key, QString::number(keyMax(Key::TopicPrefix)));
    return std::nullopt;
}

} // namespace config
