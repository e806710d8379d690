#include "service/PortOfLine.h"

#include "net/Lines.h"
#include "net/TcpLine.h"
#include "serial/LineAddress.h"

#include <utility>

namespace service {

PortOfLine::PortOfLine(const QString &address, std::function<bool()> stopRequested)
    : m_line(line::lineFor(address)) {
    m_line->setStopCheck(std::move(stopRequested));
    // A gateway that drops each new connection (it has its one client) is reported once,
    // as a busy port, instead of as a connection made and lost every second.
    if (auto *tcp = dynamic_cast<TcpLine *>(m_line.get()))
        tcp->setRefusalCheckMs(kRefusalCheckMs);
}

line::OpenResult PortOfLine::open(const QString &device, int baud) {
    return m_line->open(device, baud);
}

QString lineText(const config::LineConfig &l) {
    const line::ParsedAddress a = line::parseAddress(l.port);
    if (a.address && a.address->isGateway())
        return QStringLiteral("%1 (%2%3, timeout %4 ms)")
            .arg(l.port, a.address->where(),
                 l.rs485Baud > 0 ? QStringLiteral(", RS-485 at %1 baud").arg(l.rs485Baud)
                                 : QString(),
                 QString::number(l.timeoutMs));
    return QStringLiteral("%1 at %2 baud").arg(l.port, QString::number(l.baud));
}

} // namespace service
