#include "line/LineAddress.h"

#include <algorithm>

namespace line {

namespace {

const QString kForms = QStringLiteral("tcp://HOST[:PORT] or rtu-over-tcp://HOST:PORT");

ParsedAddress refused(const QString &text, const QString &why) {
    return {std::nullopt, QStringLiteral("'%1': %2").arg(text, why)};
}

// Only letters, digits, '-', '.' and '_' are allowed, so names and IPv4 literals pass; the shape
// of the labels is not checked.
bool isHostNameChar(QChar c) {
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
           (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
           (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('-') ||
           c == QLatin1Char('.') || c == QLatin1Char('_');
}

// Hex digits and ':', plus '.' for a dotted tail such as ::ffff:1.2.3.4.
bool isIpv6Char(QChar c) {
    return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
           (c >= QLatin1Char('a') && c <= QLatin1Char('f')) ||
           (c >= QLatin1Char('A') && c <= QLatin1Char('F')) || c == QLatin1Char(':') ||
           c == QLatin1Char('.');
}

} // namespace

QString Address::where() const {
    // An IPv6 host gets its brackets back for display: host ::1 on port 502 reads 'Modbus TCP
    // gateway [::1]:502'.
    const QString hostText =
        host.contains(QLatin1Char(':')) ? QStringLiteral("[%1]").arg(host) : host;
    switch (kind) {
    case Kind::ModbusTcp:
        return QStringLiteral("Modbus TCP gateway %1:%2").arg(hostText).arg(port);
    case Kind::RtuOverTcp:
        return QStringLiteral("RTU over TCP gateway %1:%2").arg(hostText).arg(port);
    case Kind::Serial:
        break;
    }
    return text;
}

bool looksLikeGateway(const QString &text) {
    return text.contains(QLatin1String("://"));
}

QString baudOnGatewayText() {
    return QStringLiteral("a baud rate means nothing on a gateway line: the gateway sets its "
                          "serial rate");
}

ParsedAddress parseAddress(const QString &text) {
    const int sep = text.indexOf(QLatin1String("://"));
    // Without '://' the whole text, even an empty one, is a serial device with port 0.
    if (sep < 0)
        return {Address{Kind::Serial, text, {}, 0}, {}};
    // The scheme matches in any case, but a refusal quotes the scheme as it was typed.
    const QString scheme = text.left(sep).toLower();
    Address a;
    a.text = text;
    if (scheme == QLatin1String("tcp"))
        a.kind = Kind::ModbusTcp;
    else if (scheme == QLatin1String("rtu-over-tcp"))
        a.kind = Kind::RtuOverTcp;
    else
        return refused(
            text,
            QStringLiteral("unknown scheme '%1'; a gateway is %2").arg(text.left(sep), kForms));
    const QString rest = text.mid(sep + 3);
    // end is the index of the first '/', '?' or '#', or the size of rest when there is none.
    const int end = int(std::find_if(rest.begin(), rest.end(),
                                     [](QChar c) {
                                         return c == QLatin1Char('/') || c == QLatin1Char('?') ||
                                                c == QLatin1Char('#');
                                     }) -
                        rest.begin());
    if (end < rest.size()) {
        const QChar c = rest.at(end);
        return refused(text, c == QLatin1Char('/')
                                 ? QStringLiteral("a gateway address has no path")
                                 : QStringLiteral("a gateway address has no query or fragment"));
    }
    if (rest.contains(QLatin1Char('@')))
        return refused(text, QStringLiteral("a gateway address has no user: Modbus TCP has no "
                                            "login"));
    QString portText;
    bool hasPort = false;
    if (rest.startsWith(QLatin1Char('['))) {
        const int close = rest.indexOf(QLatin1Char(']'));
        if (close < 0)
            return refused(text, QStringLiteral("an IPv6 address needs its closing ']'"));
        a.host = rest.mid(1, close - 1);
        if (a.host.isEmpty() || !a.host.contains(QLatin1Char(':')) ||
            !std::all_of(a.host.begin(), a.host.end(), isIpv6Char))
            return refused(text, QStringLiteral("'%1' is not an IPv6 address").arg(a.host));
        const QString after = rest.mid(close + 1);
        if (!after.isEmpty()) {
            if (!after.startsWith(QLatin1Char(':')))
                return refused(text, QStringLiteral("only ':PORT' may follow the ']'"));
            hasPort = true;
            portText = after.mid(1);
        }
    } else {
        if (rest.count(QLatin1Char(':')) > 1)
            return refused(text, QStringLiteral("an IPv6 address goes in brackets: "
                                                "tcp://[ADDRESS]:PORT"));
        const int colon = rest.indexOf(QLatin1Char(':'));
        a.host = colon < 0 ? rest : rest.left(colon);
        if (colon >= 0) {
            hasPort = true;
            portText = rest.mid(colon + 1);
        }
        if (!a.host.isEmpty() && !std::all_of(a.host.begin(), a.host.end(), isHostNameChar))
            return refused(text, QStringLiteral("'%1' is not a host name or IPv4 address; an "
                                                "IPv6 address goes in brackets")
                                     .arg(a.host));
    }
    if (a.host.isEmpty())
        return refused(text, QStringLiteral("no host; a gateway is %1").arg(kForms));
    if (hasPort) {
        // At most five digits keeps toInt in range: '70000' gives 70000 and is refused by range,
        // while '123456' and an empty port give 0 and are refused, quoting the text as typed.
        const bool digits =
            !portText.isEmpty() && portText.size() <= 5 &&
            std::all_of(portText.begin(), portText.end(), [](QChar c) { return c.isDigit(); });
        a.port = digits ? portText.toInt() : 0;
        if (a.port < 1 || a.port > 65535)
            return refused(
                text, QStringLiteral("the port must be from 1 to 65535, not '%1'").arg(portText));
    } else if (a.kind == Kind::ModbusTcp) {
        a.port = kModbusTcpPort;
    } else {
        return refused(text, QStringLiteral("RTU over TCP has no standard port; give it "
                                            "(rtu-over-tcp://HOST:PORT)"));
    }
    return {a, {}};
}

} // namespace line
