/*
 * Makes the line for a port address: TCP for gateway-like text, else serial, with the caller's
 * stop check.
 */
#include "line/LineFor.h"

#include "line/LineAddress.h"
#include "line/SerialPortLine.h"
#include "line/TcpLine.h"

namespace line {

std::unique_ptr<Line> lineFor(const QString &address, LineOptions options) {
    std::unique_ptr<Line> made;
    // A bad gateway address still gets a TcpLine, whose open() reports why.
    if (looksLikeGateway(address)) {
        auto tcp = std::make_unique<TcpLine>();
        tcp->setRefusalCheckMs(options.refusalCheckMs);
        made = std::move(tcp);
    } else {
        made = std::make_unique<SerialPortLine>();
    }
    made->setStopCheck(std::move(options.stopCheck));
    return made;
}

} // namespace line
