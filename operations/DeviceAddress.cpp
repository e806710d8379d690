/*
 * Turns the old and new address boxes into an address-change request body and reads an address
 * back from a reply. The text overload floors each box to its whole part and pins it into int
 * range with asStation. It then lets the station overload refuse zero first and range second, and
 * maps each refusal to its message. A box that is not a number reports numbersValid false; a later
 * refusal reports it true.
 */
#include "operations/DeviceAddress.h"

#include "operations/Messages.h"
#include "operations/NumberText.h"

namespace {

AddressChangeResult refused(const char *message, bool numbersValid) {
    return {std::nullopt, QString::fromUtf8(message), numbersValid};
}

// A whole part as a station number. One past the bounds is pinned just past them, so that a box
// holding 1e300 is refused as out of range instead of overflowing an int.
int asStation(double whole) {
    // Anything below -1 becomes -1 and anything above 256 becomes 256, so both still fail the
    // range check; 1e300 gives 256 and the range message.
    if (whole < -1.0)
        return -1;
    if (whole > kHighestOldAddress + 1.0)
        return kHighestOldAddress + 1;
    return int(whole);
}

} // namespace

StationChange addressChangeBody(int oldStation, int newStation) {
    // Zero is checked before range, so an old address of 0 with a new one of 99 gets the zero
    // message, not the range one.
    if (oldStation == 0 || newStation == 0)
        return {std::nullopt, AddressRefusal::Zero};
    if (newStation < kLowestAddress || newStation > kHighestAddress || oldStation < 0 ||
        oldStation > kHighestOldAddress)
        return {std::nullopt, AddressRefusal::Range};
    return {modbus::addressChangeBody(static_cast<std::uint8_t>(oldStation),
                                      static_cast<std::uint8_t>(newStation)),
            AddressRefusal::None};
}

AddressChangeResult addressChangeBody(const QString &oldText, const QString &newText) {
    const std::optional<double> oldWhole = numtext::wholePart(oldText.toStdString());
    if (!oldWhole)
        return refused(msg::kOldAddressFormat, false);
    const std::optional<double> newWhole = numtext::wholePart(newText.toStdString());
    if (!newWhole)
        return refused(msg::kNewAddressFormat, false);

    const StationChange change = addressChangeBody(asStation(*oldWhole), asStation(*newWhole));
    switch (change.refusal) {
    case AddressRefusal::Zero:
        return refused(msg::kAddressZero, true);
    case AddressRefusal::Range:
        return refused(msg::kAddressRange, true);
    case AddressRefusal::None:
        break;
    }
    return {change.body, QString(), true};
}

std::optional<QString> decodeAddress(const std::vector<std::uint8_t> &reply) {
    if (reply.size() < 4)
        return std::nullopt;
    // Only byte 3 is read and any longer tail is ignored, so a reply whose byte 3 is 0x0C gives
    // "12".
    return QString::number(reply[3]);
}
