/*
 * Maps a coefficient write's state, its write reply and its read-back to a message on stderr and
 * an exit code. Written with a sound read-back passes as nullopt, with a note when the write
 * itself got no sound reply. NotWritten is always exit 1. Unknown is exit 4, worded as a port
 * failure when either fault is DeviceGone.
 */
#include "cli/CoefficientWriteReport.h"

#include "cli/CommandSupport.h"
#include "cli/RecordText.h"

namespace cli {

std::optional<int> coefficientWriteExit(const GlobalOptions &options,
                                        const master::CoefficientWrite &w,
                                        std::uint16_t hundredths) {
    const QString value = coefficientText(hundredths);
    // Built once and used in several messages below, the Written note among them.
    const QString unconfirmed =
        QStringLiteral("no sound reply to the write (%1)").arg(w.write.error());
    switch (w.state) {
    case master::WriteState::Written:
        // Even when the sensor confirmed the write, a failed read-back means the value is not
        // shown as held, so this is exit 1.
        if (!w.readBack.ok()) {
            printErr(QStringLiteral("coefficient %1: the sensor confirmed the write, but the "
                                    "read-back failed (%2)")
                         .arg(value, w.readBack.error()));
            return kExitNoSoundAnswer;
        }
        // A Written state despite an unsound write reply is only noted, and the call still
        // succeeds.
        if (!w.write.ok())
            printErr(QStringLiteral("coefficient %1 written: %2, but it reads back as %1")
                         .arg(value, unconfirmed));
        return std::nullopt;
    case master::WriteState::NotWritten:
        // An exception reply is the sensor refusing the value, and it is told as a refusal
        // whatever the read-back says.
        if (w.write.fault.failure == master::Failure::Exception) {
            printErr(QStringLiteral("coefficient %1 refused by %2: %3")
                         .arg(value, where(options), w.write.error()));
            return kExitNoSoundAnswer;
        }
        if (!w.readBack.ok()) {
            printErr(QStringLiteral("coefficient %1 not written: %2").arg(value, w.write.error()));
            return kExitNoSoundAnswer;
        }
        // When the read-back did answer, its value is shown, so the user sees what the register
        // holds instead.
        printErr(
            QStringLiteral("coefficient %1 not written: %2, and it reads back as %3")
                .arg(value,
                     w.write.ok() ? QStringLiteral("the sensor confirmed the write") : unconfirmed,
                     coefficientText(*w.readBack.value)));
        return kExitNoSoundAnswer;
    case master::WriteState::Unknown:
        break;
    }
    // Either request losing the port is reported as a port failure first; otherwise the message
    // names both missing replies.
    for (const master::Fault &f : {w.write.fault, w.readBack.fault}) {
        if (f.failure == master::Failure::DeviceGone) {
            printErr(QStringLiteral("coefficient %1: outcome unknown, the port failed (%2)")
                         .arg(value, f.text()));
            return kExitOutcomeUnknown;
        }
    }
    printErr(QStringLiteral("coefficient %1: outcome unknown, %2 nor to the read-back (%3)")
                 .arg(value, unconfirmed, w.readBack.error()));
    return kExitOutcomeUnknown;
}

} // namespace cli
