/*
 * Checks a broker url by hand. The scheme sets TLS and a default port (8883 or 1883). The
 * authority, which runs up to the first '/', '?' or '#', is split into host and optional port, and
 * user info, paths, queries and fragments are refused. A bracketed host must pass isIpv6, and a
 * bare one isHostName, which sends all-numeric names to isIpv4. Each refusal writes *why and
 * returns nullopt, so why must be non-null.
 */
#include "config/BrokerUrl.h"

#include "config/MonitorConfig.h"

#include <QStringList>
#include <algorithm>

namespace config {

namespace {

// ASCII hex digits only; QChar::isDigit would also accept digits of other scripts.
bool isHexDigit(QChar c) {
    const char16_t u = c.unicode();
    return (u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f') || (u >= u'A' && u <= u'F');
}

bool isIpv4(const QString &s) {
    const QStringList parts = s.split(QLatin1Char('.'));
    if (parts.size() != 4)
        return false;
    // Each part is one to three ASCII digits with a value up to 255; leading zeros, as in "010",
    // pass.
    for (const QString &p : parts) {
        if (p.isEmpty() || p.size() > 3 ||
            !std::all_of(p.begin(), p.end(),
                         [](QChar c) { return c.isDigit() && c.unicode() < 128; }) ||
            p.toInt() > 255)
            return false;
    }
    return true;
}

// Eight groups of 1-4 hex digits, "::" once for a run of zero groups, the last two may be an
// IPv4 address (::ffff:192.0.2.1).
bool isIpv6(const QString &s) {
    // Searching from gap + 1 also refuses ":::", where a second "::" overlaps the first.
    const int gap = s.indexOf(QStringLiteral("::"));
    if (gap >= 0 && s.indexOf(QStringLiteral("::"), gap + 1) >= 0)
        return false;
    QStringList groups;
    const auto addGroups = [&groups](const QString &part) {
        if (!part.isEmpty())
            groups += part.split(QLatin1Char(':'));
    };
    // Splits the text on each side of the "::"; an empty side, as in "::1", adds no groups.
    if (gap >= 0) {
        addGroups(s.left(gap));
        addGroups(s.mid(gap + 2));
    } else {
        addGroups(s);
    }
    int count = 0;
    for (int i = 0; i < groups.size(); ++i) {
        const QString &g = groups[i];
        // Only the last group may hold a dot, and as an IPv4 address it counts as two groups.
        if (i == groups.size() - 1 && g.contains(QLatin1Char('.'))) {
            if (!isIpv4(g))
                return false;
            count += 2;
            continue;
        }
        // An empty group comes from a lone ':' at either end, or a ':' left next to the gap, as in
        // "1:::2" split into "1:" and ":2"; it is refused.
        if (g.isEmpty() || g.size() > 4 || !std::all_of(g.begin(), g.end(), isHexDigit))
            return false;
        ++count;
    }
    // With "::", at least one group must be left for the gap: "1::8" counts 2 and passes, and "::"
    // alone counts 0 and passes. Without it, exactly eight groups are needed.
    return gap >= 0 ? count < 8 : count == 8;
}

// A DNS name: labels of letters, digits and '-', not starting or ending with '-'.
bool isHostName(const QString &s) {
    // 253 characters is the longest name DNS allows, and 63 (below) the longest label.
    if (s.isEmpty() || s.size() > 253)
        return false;
    const QStringList labels = s.split(QLatin1Char('.'));
    for (const QString &label : labels) {
        if (label.isEmpty() || label.size() > 63 || label.startsWith(QLatin1Char('-')) ||
            label.endsWith(QLatin1Char('-')))
            return false;
        // '_' is refused in addition to isNameCharacter's test.
        for (const QChar c : label)
            if (!isNameCharacter(c) || c == QLatin1Char('_'))
                return false;
    }
    // All digits and dots is meant as an IPv4 address, and must be one.
    const bool numeric = std::all_of(s.begin(), s.end(), [](QChar c) {
        return (c.unicode() >= u'0' && c.unicode() <= u'9') || c == QLatin1Char('.');
    });
    return !numeric || isIpv4(s);
}

} // namespace

std::optional<Broker> parseBrokerUrl(const QString &url, QString *why) {
    const QString form = QStringLiteral("mqtt://host[:port] or mqtts://host[:port]");
    Broker b;
    QString rest;
    if (url.startsWith(QStringLiteral("mqtts://"), Qt::CaseInsensitive)) {
        b.tls = true;
        b.port = 8883;
        rest = url.mid(8);
    } else if (url.startsWith(QStringLiteral("mqtt://"), Qt::CaseInsensitive)) {
        b.port = 1883;
        rest = url.mid(7);
    } else {
        // An unknown scheme is named in the message only when it is non-empty ASCII letters and
        // digits, so nothing else of the url is echoed. With no "://", sep is -1 and plainScheme
        // is false.
        const int sep = url.indexOf(QStringLiteral("://"));
        const QString scheme = url.left(sep);
        const bool plainScheme = sep > 0 && std::all_of(scheme.begin(), scheme.end(), [](QChar c) {
                                     return c.isLetterOrNumber() && c.unicode() < 128;
                                 });
        *why = plainScheme ? QStringLiteral("url must be %1, not %2://").arg(form, scheme)
                           : QStringLiteral("url must be %1").arg(form);
        return std::nullopt;
    }
    // end is the first '/', '?' or '#' in rest, or rest's length when there is none.
    const int end = int(std::min<qsizetype>(rest.size(), [&rest] {
        qsizetype e = rest.size();
        for (const QChar c : {QLatin1Char('/'), QLatin1Char('?'), QLatin1Char('#')}) {
            const qsizetype i = rest.indexOf(c);
            if (i >= 0)
                e = std::min(e, i);
        }
        return e;
    }()));
    QString authority = rest.left(end);
    if (const int at = authority.lastIndexOf(QLatin1Char('@')); at >= 0) {
        *why = authority.left(at).contains(QLatin1Char(':'))
                   ? QStringLiteral("url must not hold a password: put it in a file named by "
                                    "password_file (or the systemd credential mqtt-password)")
                   : QStringLiteral("url must not hold a user name: give it as username");
        return std::nullopt;
    }
    if (end < rest.size()) {
        *why = QStringLiteral("url must be %1, with no path, query or fragment").arg(form);
        return std::nullopt;
    }
    QString portText;
    bool hasPort = false;
    if (authority.startsWith(QLatin1Char('['))) {
        const int close = authority.indexOf(QLatin1Char(']'));
        // mid(1, close - 1) is the text between the brackets, e.g. "::1" from "[::1]:1883".
        if (close < 0 || !isIpv6(authority.mid(1, close - 1))) {
            *why = QStringLiteral("url's host in [ ] must be an IPv6 address");
            return std::nullopt;
        }
        b.host = authority.mid(1, close - 1);
        const QString after = authority.mid(close + 1);
        // Anything after ']' must be ':' and a port.
        if (!after.isEmpty()) {
            if (!after.startsWith(QLatin1Char(':'))) {
                *why = QStringLiteral("url must be %1").arg(form);
                return std::nullopt;
            }
            hasPort = true;
            portText = after.mid(1);
        }
    } else {
        const int colon = authority.indexOf(QLatin1Char(':'));
        b.host = colon < 0 ? authority : authority.left(colon);
        if (colon >= 0) {
            hasPort = true;
            portText = authority.mid(colon + 1);
        }
        if (b.host.isEmpty()) {
            *why = QStringLiteral("url has no host");
            return std::nullopt;
        }
        if (!isHostName(b.host)) {
            *why = QStringLiteral("url's host must be a name (letters, digits, '-' and '.'), an "
                                  "IPv4 address or an IPv6 address in [ ]");
            return std::nullopt;
        }
    }
    if (hasPort) {
        const bool digits = !portText.isEmpty() && portText.size() <= 5 &&
                            std::all_of(portText.begin(), portText.end(), [](QChar c) {
                                return c.unicode() >= u'0' && c.unicode() <= u'9';
                            });
        const int port = digits ? portText.toInt() : 0;
        if (port < 1 || port > 65535) {
            *why = QStringLiteral("url's port must be from 1 to 65535");
            return std::nullopt;
        }
        // Without a port, the scheme's default set above stays.
        b.port = port;
    }
    return b;
}

} // namespace config
