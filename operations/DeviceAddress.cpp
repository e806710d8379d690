#include "operations/DeviceAddress.h"

#include "operations/Messages.h"
#include "operations/NumberText.h"

namespace {

AddressChangeResult refused(const char *message, bool numbersValid) {
    return {std::nullopt, QString::fromUtf8(message), numbersValid};
}

} // namespace

AddressChangeResult addressChangeBody(const QString &oldText, const QString &newText) {
    const std::optional<double> oldWhole = numtext::wholePart(oldText.toStdString());
    if (!oldWhole)
        return refused(msg::kOldAddressFormat, false);
    const std::optional<double> newWhole = numtext::wholePart(newText.toStdString());
    if (!newWhole)
        return refused(msg::kNewAddressFormat, false);

    if (*oldWhole == 0 || *newWhole == 0)
        return refused(msg::kAddressZero, true);
    // The old address only has to reach a sensor on the bus; the new one must lie in 1-35.
    if (*newWhole > 35 || *newWhole < 0 || *oldWhole < 0 || *oldWhole > 255)
        return refused(msg::kAddressRange, true);

    return {modbus::addressChangeBody(static_cast<std::uint8_t>(*oldWhole),
                                      static_cast<std::uint8_t>(*newWhole)),
            QString(), true};
}

std::optional<QString> decodeAddress(const std::vector<std::uint8_t> &reply) {
    if (reply.size() < 4)
        return std::nullopt;
    return QString::number(reply[3]);
}
