/*
 * Checks a rate against the one list of supported rates and writes that list out for messages.
 */
#include "line/BaudRates.h"

#include <QStringList>
#include <algorithm>
#include <iterator>

namespace line {

bool isSupportedBaudRate(int rate) {
    return std::find(std::begin(kSupportedBaudRates), std::end(kSupportedBaudRates), rate) !=
           std::end(kSupportedBaudRates);
}

QString supportedRatesText(const QString &lastJoin) {
    QStringList rates;
    for (const int rate : kSupportedBaudRates)
        rates << QString::number(rate);
    // The list is never empty; taking the last rate off puts lastJoin only before it.
    const QString last = rates.takeLast();
    return rates.join(QStringLiteral(", ")) + lastJoin + last;
}

} // namespace line
