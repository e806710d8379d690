/*
 * Describes the configured line for the log, choosing the form by whether the port text parses as
 * a gateway address.
 */
#include "service/LineText.h"

#include "line/LineAddress.h"

namespace service {

QString lineText(const config::LineConfig &l) {
    const line::ParsedAddress a = line::parseAddress(l.port);
    // A port that fails to parse, or is not a gateway, gets the serial form.
    if (a.address && a.address->isGateway())
        return QStringLiteral("%1 (%2%3, timeout %4 ms)")
            .arg(l.port, a.address->where(),
                 l.rs485Baud > 0 ? QStringLiteral(", RS-485 at %1 baud").arg(l.rs485Baud)
                                 : QString(),
                 QString::number(l.timeoutMs));
    return QStringLiteral("%1 at %2 baud").arg(l.port, QString::number(l.baud));
}

} // namespace service
