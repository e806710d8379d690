/*
 * Runs the tool's side of a virtual serial line: open makes a raw pseudo-terminal pair and keeps
 * both sides, serving reads and writes on the master without blocking. An inotify watch on the
 * device counts clients so exclusive mode can be cleared after the last one leaves, and an
 * optional symlink names the device until it is removed.
 */
#include "sim/PseudoTerminal.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <pty.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace sim {
namespace {

std::string systemError(const std::string &what) {
    return what + ": " + std::strerror(errno);
}

struct SpeedRate {
    speed_t speed;
    int baud;
};

// Maps termios speed constants to baud for lineBaud; a speed not listed reads as 0.
constexpr SpeedRate kRates[] = {
    {B50, 50},       {B75, 75},         {B110, 110},       {B134, 134},       {B150, 150},
    {B200, 200},     {B300, 300},       {B600, 600},       {B1200, 1200},     {B1800, 1800},
    {B2400, 2400},   {B4800, 4800},     {B9600, 9600},     {B19200, 19200},   {B38400, 38400},
    {B57600, 57600}, {B115200, 115200}, {B230400, 230400}, {B460800, 460800}, {B921600, 921600},
};

} // namespace

PseudoTerminal::~PseudoTerminal() {
    removeLink();
    if (m_watch >= 0)
        ::close(m_watch);
    if (m_slave >= 0)
        ::close(m_slave);
    if (m_master >= 0)
        ::close(m_master);
}

bool PseudoTerminal::open(std::string &error) {
    char name[PATH_MAX] = {};
    if (::openpty(&m_master, &m_slave, name, nullptr, nullptr) != 0) {
        error = systemError("openpty");
        return false;
    }
    m_devicePath = name;

    termios attributes{};
    if (::tcgetattr(m_slave, &attributes) != 0) {
        error = systemError("tcgetattr");
        return false;
    }
    // Raw: no echo, no line editing, no CR/LF translation; every byte of a frame passes as is.
    ::cfmakeraw(&attributes);
    // CLOCAL ignores the modem control lines and CREAD enables receiving, so the raw device reads
    // like a plain serial port.
    attributes.c_cflag |= CLOCAL | CREAD;
    if (::tcsetattr(m_slave, TCSANOW, &attributes) != 0) {
        error = systemError("tcsetattr");
        return false;
    }
    const int flags = ::fcntl(m_master, F_GETFL);
    if (flags < 0 || ::fcntl(m_master, F_SETFL, flags | O_NONBLOCK) != 0) {
        error = systemError("fcntl");
        return false;
    }
    ::fcntl(m_master, F_SETFD, FD_CLOEXEC);
    ::fcntl(m_slave, F_SETFD, FD_CLOEXEC);
    // Every open and final close of the device by a client, killed or not, is an event here;
    // this side's own descriptors are never opened or closed while serving.
    m_watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    // Without a watch, open still succeeds; clientWatchFd then reports -1 and exclusive mode is
    // never cleared.
    if (m_watch >= 0 && ::inotify_add_watch(m_watch, name, IN_OPEN | IN_CLOSE) < 0) {
        ::close(m_watch);
        m_watch = -1;
    }
    return true;
}

bool PseudoTerminal::takeClientEvents() {
    alignas(inotify_event) char buffer[4096];
    bool lastClosed = false;
    ssize_t length;
    // Reads until the queue is empty; each event record is followed by a name of event->len bytes.
    while ((length = ::read(m_watch, buffer, sizeof buffer)) > 0) {
        for (ssize_t at = 0; at < length;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
            if (event->mask & IN_OPEN)
                ++m_clients;
            if ((event->mask & IN_CLOSE) && m_clients > 0)
                lastClosed = --m_clients == 0;
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    if (!lastClosed || m_clients != 0)
        return false;
    ::ioctl(m_slave, TIOCNXCL);
    return true;
}

bool PseudoTerminal::makeLink(const std::string &path, std::string &error) {
    struct stat existing {};
    // lstat looks at the link itself, not its target, so an existing symlink is replaced and any
    // other file is refused.
    if (::lstat(path.c_str(), &existing) == 0) {
        if (!S_ISLNK(existing.st_mode)) {
            error = path + " exists and is not a symlink";
            return false;
        }
        if (::unlink(path.c_str()) != 0) {
            error = systemError("unlink " + path);
            return false;
        }
    }
    if (::symlink(m_devicePath.c_str(), path.c_str()) != 0) {
        error = systemError("symlink " + path);
        return false;
    }
    m_link = path;
    return true;
}

void PseudoTerminal::removeLink() {
    if (m_link.empty())
        return;
    char target[PATH_MAX] = {};
    const ssize_t length = ::readlink(m_link.c_str(), target, sizeof target - 1);
    // Only a link that still points at this device is removed; m_link is forgotten either way.
    if (length >= 0 && std::string(target, static_cast<std::size_t>(length)) == m_devicePath)
        ::unlink(m_link.c_str());
    m_link.clear();
}

int PseudoTerminal::lineBaud() const {
    // The device side is held open here, and a pseudo-terminal keeps the tool's settings there.
    termios attributes{};
    if (m_slave < 0 || ::tcgetattr(m_slave, &attributes) != 0)
        return 0;
    const speed_t speed = ::cfgetospeed(&attributes);
    for (const SpeedRate &rate : kRates) {
        if (rate.speed == speed)
            return rate.baud;
    }
    return 0;
}

ssize_t PseudoTerminal::receive(std::uint8_t *buffer, std::size_t capacity) {
    return ::read(m_master, buffer, capacity);
}

std::size_t PseudoTerminal::send(const std::uint8_t *data, std::size_t length) {
    std::size_t sent = 0;
    // A short write continues from where it stopped; EAGAIN on the nonblocking master, or any
    // other error, ends the loop and the rest is dropped.
    while (sent < length) {
        const ssize_t written = ::write(m_master, data + sent, length - sent);
        if (written > 0)
            sent += static_cast<std::size_t>(written);
        else if (written < 0 && errno == EINTR)
            continue;
        else
            break;
    }
    return sent;
}

} // namespace sim
