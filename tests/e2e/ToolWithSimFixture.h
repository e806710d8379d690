#pragma once
// The real window talking to the virtual sensor (qx7305t-sim) over a pseudo-terminal, for
// end-to-end tests, fault tests and benchmarks. Link qx_e2esupport.
//
// start() runs the simulator as a child process with `--link <programDir>/ports/COM1` plus the
// options given, waits for its "ready" line, writes comm.set for COM1 at 9600 baud and creates
// the window on that program directory, so start-up opens COM1 on the simulator. Every message
// box the program shows is captured (messages()); do not create a second MessageCapture while
// the fixture lives. The destructor closes the window, then stops the simulator with SIGTERM.
//
//     ToolWithSimFixture rig;
//     QVERIFY2(rig.start({"--ph", "6.50"}), qPrintable(rig.errorString()));
//     QVERIFY(rig.clickAndWaitForEvent(rig.window().comDoOnce));
//     QCOMPARE(rig.window().txtValue(0)->text(), "6.89");
//
// Nothing here uses QVERIFY: failures come back as false with errorString(), so code outside a
// Qt Test function can use the fixture too.
#include "tests/support/MessageCapture.h"
#include "tests/support/ProgramDir.h"
#include "tests/support/SimulatorProcess.h"

#include <QProcess>
#include <QString>
#include <QStringList>
#include <memory>

class QPushButton;
class frmMain;

class ToolWithSimFixture {
public:
    ToolWithSimFixture();
    ~ToolWithSimFixture();
    ToolWithSimFixture(const ToolWithSimFixture &) = delete;
    ToolWithSimFixture &operator=(const ToolWithSimFixture &) = delete;

    // Starts the simulator and then the window (shown, offscreen under the tests' platform).
    // Call once. False when any step failed or did not finish within timeoutMs.
    bool start(const QStringList &simOptions = {}, int timeoutMs = 5000);

    // Valid after a successful start().
    frmMain &window() { return *m_window; }
    QProcess &simulator() { return m_sim->process(); }

    const MessageCapture &messages() const { return m_messages; }
    QString programDir() const { return m_programDir.path(); }
    QString linkPath() const; // <programDir>/ports/COM1
    // The pseudo-terminal named on the simulator's ready line.
    QString devicePath() const { return m_sim ? m_sim->device() : QString(); }
    QString errorString() const { return m_error; }

    // Puts the electrode into a solution of the given pH (two decimals) and waits for the
    // simulator's acknowledgement. The simulator must run with --stdin-control.
    bool setPh(double ph, int timeoutMs = 5000);

    // Clicks the button and waits, running the event loop, until the window has counted another
    // serial event (a reply, or a fault on the line). False when none came within timeoutMs.
    bool clickAndWaitForEvent(QPushButton *button, int timeoutMs = 2000);

    // Sends SIGTERM and waits for the exit. True when the simulator exited normally with code 0
    // and its link is gone. The window stays open; it sees the device vanish.
    bool stopSimulator(int timeoutMs = 5000);

private:
    bool fail(const QString &message);

    ProgramDirFixture m_programDir;
    MessageCapture m_messages; // before the window: no modal box may ever open
    std::unique_ptr<SimulatorProcess> m_sim;
    std::unique_ptr<frmMain> m_window;
    QString m_error;
};
