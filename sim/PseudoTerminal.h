#pragma once
// The pseudo-terminal the virtual sensor serves on, and the optional symlink to its device.
#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>

namespace sim {

class PseudoTerminal {
public:
    PseudoTerminal() = default;
    ~PseudoTerminal();
    PseudoTerminal(const PseudoTerminal &) = delete;
    PseudoTerminal &operator=(const PseudoTerminal &) = delete;

    // Opens the pair in raw mode. The device side stays open here as well, so a tool closing and
    // reopening the port does not hang up the line.
    bool open(std::string &error);
    // Points path at the device, replacing an existing symlink (never any other kind of file).
    bool makeLink(const std::string &path, std::string &error);
    // Removes the link, unless another process has since pointed it elsewhere.
    void removeLink();

    int fd() const { return m_master; }
    // Readable when a client opens or closes the device (-1 when that cannot be watched).
    int clientWatchFd() const { return m_watch; }
    // Takes the opens and closes seen on clientWatchFd(). When the last client has closed the
    // device, its exclusive mode is cleared: a client killed while holding the line (a serial
    // library sets TIOCEXCL) would otherwise lock every later user but root out, because this
    // side keeps the device open and the kernel clears the mode only at its last close. True
    // when that happened now.
    bool takeClientEvents();
    // The line speed the tool last set on the device, in baud; 0 when it is not a standard rate
    // or cannot be read.
    int lineBaud() const;
    const std::string &devicePath() const { return m_devicePath; }

    // Bytes from the tool; -1 with errno as read(2).
    ssize_t receive(std::uint8_t *buffer, std::size_t capacity);
    // Sends what the pseudo-terminal takes now. A real line never waits for its receiver, so
    // bytes it cannot take are lost. Returns how many went out.
    std::size_t send(const std::uint8_t *data, std::size_t length);

private:
    int m_master = -1;
    int m_slave = -1;
    int m_watch = -1;
    long m_clients = 0; // open file descriptions of the device held by clients
    std::string m_devicePath;
    std::string m_link;
};

} // namespace sim
