#pragma once
// The window on a program directory the test chooses (a tmpfs, a read-only directory), with
// pseudo-terminals linked as its ports and every message box captured.
#include "app/frmMain.h"
#include "tests/support/MessageCapture.h"
#include "tests/support/ProgramDir.h"
#include "tests/support/PtyPair.h"

#include <QByteArray>
#include <QString>
#include <memory>
#include <vector>

class QComboBox;

// Pseudo-terminals linked as ports/COM4 and ports/COM5, the two ports a test switches between.
// Take them with QX_REQUIRE_TWO_PORTS.
struct TwoPorts {
    PtyPair &com4;
    PtyPair &com5;
    bool linked = false; // both pseudo-terminals open and linked
};

class WindowBench {
public:
    explicit WindowBench(const QString &programDir) : m_dir(programDir) {}
    ~WindowBench();

    QString dir() const { return m_dir; }
    QString commSetPath() const;
    // A fresh pseudo-terminal; link it with linkPty() or a ProgramDirFixture once it is open.
    PtyPair &newPty();
    // A new pseudo-terminal linked as ports/COMn; null when either step failed.
    PtyPair *linkPty(int port);
    // Links an open pseudo-terminal as ports/COMn, replacing an earlier link.
    bool linkPort(int port, const PtyPair &pty) const;
    TwoPorts linkTwoPorts();
    bool writeCommSet(const QByteArray &bytes) const;
    // The file's bytes; a null array when it cannot be read.
    QByteArray commSet() const;
    // Creates the window (start-up runs), shows it and waits until it is on screen. A window
    // started earlier is closed first, releasing its port.
    frmMain &start();
    // The same without showing it: for tests that drive the controls and the line only.
    frmMain &create();
    frmMain &window() { return *m_window; }

    MessageCapture messages;

private:
    QString m_dir;
    // Before the window, so the window lets go of its port first.
    std::vector<std::unique_ptr<PtyPair>> m_ptys;
    std::unique_ptr<frmMain> m_window;
};

// The window bench on a throw-away program directory (dir, for dir.linkPort()). The directory
// outlives the window and its ports.
struct AppBenchDir {
    ProgramDirFixture dir;
};

class AppBench : private AppBenchDir, public WindowBench {
public:
    AppBench() : WindowBench(AppBenchDir::dir.path()) {}
    using AppBenchDir::dir;
};

// The user picks an entry from the drop-down list.
void pickEntry(QComboBox *combo, int index);

// How the started window differs from a start-up without usable settings: port closed and not
// ready, 9600 baud, no port entry chosen (Combo1 showing COM4), station 1 and no message. Empty
// when it does not. commNum: the port number start-up keeps all the same.
QString differencesFromDefaultStart(WindowBench &bench, int commNum);

// Skips the current test when the system has no pseudo-terminals to offer, fails it when they
// could not be linked.
#define QX_REQUIRE_TWO_PORTS(ports)                                                                \
    do {                                                                                           \
        QX_REQUIRE_PTY((ports).com4);                                                              \
        QX_REQUIRE_PTY((ports).com5);                                                              \
        QVERIFY2((ports).linked, "ports/COM4 and ports/COM5 not linked");                          \
    } while (false)
