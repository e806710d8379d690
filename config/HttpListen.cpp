/*
 * Parses and formats the [http] listen address. The last colon splits host from port; brackets are
 * taken off an IPv6 host, and listenText puts them back.
 */
#include "config/HttpListen.h"

namespace config {

std::optional<HttpConfig> parseListen(const QString &text, QString *error) {
    const auto fail = [&] {
        *error = QStringLiteral("must be HOST:PORT, such as 127.0.0.1:8080 or [::1]:8080");
        return std::nullopt;
    };
    // The last colon, so the port follows the final ':' of "[::1]:8080"; a colon at 0 means no
    // host.
    const int colon = text.lastIndexOf(QLatin1Char(':'));
    if (colon <= 0)
        return fail();
    QString host = text.left(colon);
    if (host.startsWith(QLatin1Char('[')) != host.endsWith(QLatin1Char(']')))
        return fail();
    if (host.startsWith(QLatin1Char('[')))
        host = host.mid(1, host.size() - 2);
    else if (host.contains(QLatin1Char(':')))
        return fail(); // an IPv6 address needs its brackets
    bool ok = false;
    const QString portText = text.mid(colon + 1);
    const int port = portText.toInt(&ok);
    // !ok comes before at(0), so empty port text never reaches at(0); the digit test refuses "+80"
    // and " 80", which toInt accepts.
    if (host.isEmpty() || !ok || !portText.at(0).isDigit() || port < 1 || port > 65535)
        return fail();
    // Apart from brackets and colons, whitespace and control characters are the only check made on
    // the host.
    for (const QChar c : host)
        if (c.isSpace() || c.unicode() < 0x20)
            return fail();
    return HttpConfig{host, port};
}

QString listenText(const HttpConfig &http) {
    return http.host.contains(QLatin1Char(':'))
               ? QStringLiteral("[%1]:%2").arg(http.host).arg(http.port)
               : QStringLiteral("%1:%2").arg(http.host).arg(http.port);
}

} // namespace config
