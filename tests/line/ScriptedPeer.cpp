/*
 * Plays a misbehaving TCP gateway on a kernel-chosen loopback port. The constructor binds, listens
 * and, for the queue-filling scripts, connects a socket of its own, then starts a thread that runs
 * one Script. The destructor sets m_stop, and every wait in the thread checks it within 20 ms or 5
 * ms, so the join returns promptly.
 */
#include "tests/line/ScriptedPeer.h"

#include <arpa/inet.h>
#include <chrono>
#include <cstdint>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

// Port 0 lets the kernel choose; getsockname then reads back the port it picked.
sockaddr_in loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(std::uint16_t(port));
    return a;
}

} // namespace

ScriptedPeer::ScriptedPeer(Script script, int ms) {
    m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = loopback(0);
    socklen_t size = sizeof a;
    const bool queueOfOne = script == Script::AcceptLate || script == Script::NeverAccept;
    // Backlog 0 holds one connection not yet accepted; the next SYN is dropped.
    if (::bind(m_listener, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        ::listen(m_listener, queueOfOne ? 0 : 4) != 0 ||
        ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&a), &size) != 0)
        return;
    // The peer connects to itself so that its own connection takes the one backlog place.
    if (queueOfOne) {
        m_filler = ::socket(AF_INET, SOCK_STREAM, 0);
        const sockaddr_in to = loopback(ntohs(a.sin_port));
        // On any setup failure m_port stays 0, so listening() is false and no thread starts.
        if (::connect(m_filler, reinterpret_cast<const sockaddr *>(&to), sizeof to) != 0)
            return;
    }
    m_port = ntohs(a.sin_port);
    m_thread = std::thread([this, script, ms] { run(script, ms); });
}

// The thread is joined before the descriptors it uses are closed.
ScriptedPeer::~ScriptedPeer() {
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
    if (m_filler >= 0)
        ::close(m_filler);
    if (m_listener >= 0)
        ::close(m_listener);
}

int ScriptedPeer::acceptOne() {
    while (!m_stop) {
        pollfd p{m_listener, POLLIN, 0};
        if (::poll(&p, 1, 20) > 0)
            return ::accept(m_listener, nullptr, nullptr);
    }
    return -1;
}

void ScriptedPeer::run(Script script, int ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    const auto waitUntilOrStop = [&] {
        while (!m_stop && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    };
    switch (script) {
    case Script::NeverAccept:
        return;
    // Connections are accepted in queue order: first the filler, then the connection that got in
    // after the retry.
    case Script::AcceptLate: {
        waitUntilOrStop();
        const int filler = acceptOne();
        const int line = acceptOne();
        // Both stay open until stop, so the line sees a connected but silent gateway.
        while (!m_stop)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        for (const int fd : {filler, line})
            if (fd >= 0)
                ::close(fd);
        return;
    }
    case Script::StreamJunk: {
        const int fd = acceptOne();
        // 64 KiB of 'x' per send; MSG_NOSIGNAL turns a closed peer into a send error, which ends
        // the loop, instead of a SIGPIPE.
        const std::vector<char> junk(64 * 1024, 'x');
        while (fd >= 0 && !m_stop) {
            pollfd p{fd, POLLOUT, 0};
            if (::poll(&p, 1, 20) > 0 && ::send(fd, junk.data(), junk.size(), MSG_NOSIGNAL) < 0)
                break;
        }
        if (fd >= 0)
            ::close(fd);
        return;
    }
    case Script::SilentThenClose: {
        const int fd = acceptOne();
        // With ms 0, the connection is closed right after accept, which the tests treat as a
        // refusal.
        waitUntilOrStop();
        if (fd >= 0)
            ::close(fd);
        return;
    }
    }
}
