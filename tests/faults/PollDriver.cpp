/*
 * Drives one query of the window by hand and samples what followed: pollTick calls the timer
 * handler and queryOnce the button handler, and both then wait in waitForEvent until the window's
 * event count moves or the bound runs out, taking the reply bytes from txtState's hex and the
 * front lamp. ValueWatch records each text the four value boxes take on, so a test can later list
 * those outside an allowed set.
 */
#include "tests/faults/PollDriver.h"

#include <QDeadlineTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>

namespace {

TickOutcome waitForEvent(frmMain &window, std::int32_t eventsBefore, int waitMs) {
    TickOutcome outcome;
    const QDeadlineTimer deadline(waitMs);
    // Spinning the event loop lets the serial data arrive; with waitMs 0 the deadline has already
    // expired and the loop never runs.
    while (window.state().EventCount == eventsBefore && !deadline.hasExpired())
        QTest::qWait(1);
    outcome.event = window.state().EventCount != eventsBefore;
    outcome.reply = QByteArray::fromHex(window.txtState->toPlainText().toLatin1());
    outcome.lamp = window.lampInFront();
    return outcome;
}

} // namespace

TickOutcome pollTick(frmMain &window, int waitMs) {
    const std::int32_t events = window.state().EventCount;
    const QString counter = window.lblCounter->text();
    window.Timer2_Timer();
    // A tick counts as a query only when it both advanced the counter label and left a command
    // text behind.
    const bool queried = window.lblCounter->text() != counter && !window.state().CmdText.isEmpty();
    TickOutcome outcome = waitForEvent(window, events, waitMs);
    outcome.queried = queried;
    return outcome;
}

TickOutcome queryOnce(frmMain &window, int waitMs) {
    const std::int32_t events = window.state().EventCount;
    window.comDoOnce_Click();
    const bool queried = !window.state().CmdText.isEmpty();
    TickOutcome outcome = waitForEvent(window, events, waitMs);
    outcome.queried = queried;
    return outcome;
}

ValueWatch::ValueWatch(frmMain &window) {
    // Tying each connection to m_context ends it when the watch is destroyed, so the lambda never
    // writes through a dead this.
    for (int box = 0; box < 4; ++box)
        QObject::connect(window.txtValue(box), &QLineEdit::textChanged, &m_context,
                         [this, box](const QString &text) { m_texts[box] << text; });
}

QStringList ValueWatch::foreign(const std::array<QSet<QString>, 4> &allowed) const {
    QStringList found;
    for (int box = 0; box < 4; ++box) {
        for (const QString &text : m_texts[box]) {
            if (!allowed[box].contains(text))
                found << QStringLiteral("txtValue(%1): %2").arg(box).arg(text);
        }
    }
    return found;
}
