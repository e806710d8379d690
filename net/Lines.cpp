/*
 * Picks the line for a port address: a TCP gateway connection when looksLikeGateway accepts it,
 * otherwise the serial line.
 */
#include "net/Lines.h"

#include "net/TcpLine.h"
#include "serial/LineAddress.h"
#include "serial/MasterLine.h"

namespace line {

std::unique_ptr<Line> lineFor(const QString &address) {
    if (looksLikeGateway(address))
        return std::make_unique<TcpLine>();
    return std::make_unique<MasterLine>();
}

} // namespace line
