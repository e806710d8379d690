#pragma once
// A misbehaving gateway on a loopback port, played with plain sockets in a thread of its own: the
// line under test blocks the test's thread, so the peer cannot run on its event loop.
#include <atomic>
#include <thread>

class ScriptedPeer {
public:
    enum class Script {
        // The accept queue is kept full, so the kernel drops the line's SYN; after `ms` the queue
        // is emptied, and the SYN the kernel sends again 1 s later connects: a slow handshake.
        AcceptLate,
        // The accept queue stays full: the handshake never ends.
        NeverAccept,
        // Accepts and sends junk without end, never asked.
        StreamJunk,
        // Accepts, says nothing and closes after `ms`.
        SilentThenClose,
    };

    ScriptedPeer(Script script, int ms);
    ~ScriptedPeer();
    ScriptedPeer(const ScriptedPeer &) = delete;
    ScriptedPeer &operator=(const ScriptedPeer &) = delete;

    bool listening() const { return m_port != 0; }
    int port() const { return m_port; }

private:
    void run(Script script, int ms);
    // Accepts one connection, asking the stop flag every 20 ms; -1 when stopped.
    int acceptOne();

    int m_listener = -1;
    int m_filler = -1; // our own connection that fills the accept queue
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};
