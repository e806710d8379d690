/*
 * Turns each Fault into one line of text. Where a failure matches one of the reply judgement's
 * verdicts, it borrows modbus::verdictText, so a failure is worded the same as the reply check
 * words that verdict; flaws the judgement does not name get their own phrases.
 */
#include "master/Outcome.h"

#include "modbus/ReplyAcceptance.h"

namespace master {

namespace {

// The code is read only by the Exception verdict; every other verdict leaves it at 0.
QString verdictWords(modbus::ReplyVerdict verdict, std::uint8_t code = 0) {
    return QString::fromStdString(modbus::verdictText({verdict, code}));
}

QString flawText(Flaw flaw) {
    switch (flaw) {
    case Flaw::BadCrc:
        return verdictWords(modbus::ReplyVerdict::BadCrc);
    case Flaw::WrongStation:
        return verdictWords(modbus::ReplyVerdict::WrongStation);
    case Flaw::WrongFunction:
        return verdictWords(modbus::ReplyVerdict::WrongFunction);
    case Flaw::MissingRegisters:
        return QStringLiteral("reply lacks the registers asked for");
    case Flaw::NotEcho:
        return QStringLiteral("reply does not repeat the value written");
    case Flaw::Malformed:
        return QStringLiteral("malformed reply");
    case Flaw::None:
        break;
    }
    // Reached for an Unsound fault that names no flaw (Flaw::None).
    return QStringLiteral("unsound reply");
}

} // namespace

QString Fault::text() const {
    switch (failure) {
    case Failure::None:
        return QStringLiteral("ok");
    case Failure::Refused:
        return detail;
    case Failure::Timeout:
        // A gateway's exception comes first, then a detail alone, then the bare Incomplete
        // wording.
        if (exceptionCode != 0)
            return QStringLiteral("timeout: %1 (exception %2)").arg(detail).arg(exceptionCode);
        if (!detail.isEmpty())
            return QStringLiteral("timeout: %1").arg(detail);
        return verdictWords(modbus::ReplyVerdict::Incomplete);
    case Failure::Unsound:
        if (!detail.isEmpty())
            return QStringLiteral("%1: %2").arg(flawText(flaw), detail);
        return flawText(flaw);
    case Failure::Exception:
        return verdictWords(modbus::ReplyVerdict::Exception, exceptionCode);
    case Failure::DeviceGone:
        return QStringLiteral("port lost: %1").arg(detail);
    case Failure::Stopped:
        return QStringLiteral("stopped");
    }
    // Reached only for a value outside the enum.
    return QString();
}

} // namespace master
