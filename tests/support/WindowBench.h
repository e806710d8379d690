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
