#pragma once
// A real main window under measurement: its own program directory pointing COM4 at the sensor,
// shown offscreen, with message boxes captured so that nothing blocks, and a probe attached.
#include "bench/BenchProgramDir.h"

#include <QStringList>
#include <memory>

class frmMain;
class WindowProbe;

class WindowSession {
public:
    explicit WindowSession(const QString &device);
    ~WindowSession();
    WindowSession(const WindowSession &) = delete;
    WindowSession &operator=(const WindowSession &) = delete;

    // Empty when the window is shown with its port open and the probe attached.
    QString error() const { return m_error; }
    frmMain &window() { return *m_window; }
    WindowProbe &probe() { return *m_probe; }
    // Message boxes the window asked for; a clean run has none.
    const QStringList &messages() const { return m_messages; }

private:
    bool firstQuery();

    BenchProgramDir m_dir;
    QStringList m_messages;
    std::unique_ptr<frmMain> m_window;
    std::unique_ptr<WindowProbe> m_probe;
    QString m_error;
};

// Delivers what the event loop has pending, repaints included.
void settleEvents();
