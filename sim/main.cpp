// qx7305t-sim: a virtual QX7305T pH sensor serving Modbus RTU on a pseudo-terminal, so the tool
// can be run and tested without a sensor on the desk.
#include "generated/Version.h"
#include "modbus/HexText.h"
#include "modbus/Mbap.h"
#include "sim/ClientOutput.h"
#include "sim/ControlCommand.h"
#include "sim/FaultInjector.h"
#include "sim/GatewayLine.h"
#include "sim/LineTiming.h"
#include "sim/MbapRequests.h"
#include "sim/PseudoTerminal.h"
#include "sim/RequestFramer.h"
#include "sim/SensorBus.h"
#include "sim/SimOptions.h"
#include "sim/TcpListener.h"
#include "sim/WrongRate.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <poll.h>
#include <random>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

volatile std::sig_atomic_t g_stopSignal = 0;

void onStopSignal(int) {
    g_stopSignal = 1;
}

std::int64_t nowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void sleepUs(std::int64_t us) {
    timespec remaining{static_cast<std::time_t>(us / 1000000),
                       static_cast<long>(us % 1000000) * 1000};
    while (::nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
    }
}

class Simulator {
public:
    explicit Simulator(const sim::SimOptions &options, std::uint32_t seed)
        : m_options(options),
          m_bus(std::vector<std::uint8_t>(options.addresses.begin(), options.addresses.end()),
                options.ph, options.gain),
          m_faults(options.faults, seed), m_gatewayLine(options.absentDelayMs) {}

    int run();

private:
    // Blocks the stop signals outside the wait; the mask to wait under.
    sigset_t takeStopSignals();
    int runTcp();
    void acceptClient();
    void readClient();
    void closeClient(const char *why);
    void answerMbap(const sim::MbapRequest &request);
    void readLine();
    void readControl();
    void handleControl(const std::string &line);
    void answer(const RequestFrame &request);
    void transmit(const std::vector<std::uint8_t> &bytes, const char *label);
    void sendDueReplies();
    // printf-style, so the compiler checks every format against its arguments.
    __attribute__((format(printf, 2, 3))) void log(const char *format, ...) const {
        if (!m_options.verbose)
            return;
        va_list args;
        va_start(args, format);
        std::vfprintf(stderr, format, args);
        va_end(args);
        std::fputc('\n', stderr);
    }

    sim::SimOptions m_options;
    sim::SensorBus m_bus;
    sim::RequestFramer m_framer;
    sim::FaultInjector m_faults;
    sim::PseudoTerminal m_pty;
    sim::TcpListener m_listener;
    int m_client = -1;                       // the one client of a TCP mode, -1 when none
    std::int64_t m_clientActiveMs = 0; // when it last sent something, or connected
    std::vector<std::uint8_t> m_clientBytes; // its bytes not yet a whole Modbus TCP request
    std::vector<std::uint8_t> m_heldReply;   // a late reply, sent when the next request comes
    sim::ClientOutput m_output;              // what the client has not yet taken
    sim::GatewayLine m_gatewayLine;          // with --absent-delay: replies waiting their turn
    std::string m_controlBuffer;
    std::size_t m_loggedDiscarded = 0;
    bool m_stop = false;
    // Requests received so far, and those whose request or reply the control channel has chosen
    // to lose, by that count.
    long m_requestCount = 0;
    struct LostRange {
        long first;
        long last;
        bool requestLost; // else only the reply
    };
    std::vector<LostRange> m_lost;
    bool chosenLost(long request, bool requestLost) const {
        for (const LostRange &range : m_lost) {
            if (range.requestLost == requestLost && request >= range.first && request <= range.last)
                return true;
        }
        return false;
    }
};

sigset_t Simulator::takeStopSignals() {
    // Stop signals stay blocked except inside ppoll, so one arriving mid-exchange is never lost.
    sigset_t stopSignals;
    sigset_t waitMask;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigprocmask(SIG_BLOCK, &stopSignals, &waitMask);
    sigdelset(&waitMask, SIGINT);
    sigdelset(&waitMask, SIGTERM);
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    return waitMask;
}

int Simulator::run() {
    if (m_options.serve != sim::Serve::PseudoTerminal)
        return runTcp();
    std::string error;
    if (!m_pty.open(error) || (!m_options.link.empty() && !m_pty.makeLink(m_options.link, error))) {
        std::fprintf(stderr, "qx7305t-sim: %s\n", error.c_str());
        return 1;
    }
    const sigset_t waitMask = takeStopSignals();

    std::printf("ready %s\n", m_pty.devicePath().c_str());
    std::fflush(stdout);

    while (!m_stop && !g_stopSignal) {
        pollfd fds[3] = {
            {m_pty.fd(), POLLIN, 0}, {m_pty.clientWatchFd(), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        const nfds_t count = m_options.stdinControl ? 3 : 2;
        if (::ppoll(fds, count, nullptr, &waitMask) < 0) {
            if (errno == EINTR)
                continue;
            std::perror("qx7305t-sim: ppoll");
            return 1;
        }
        if (fds[1].revents && m_pty.takeClientEvents())
            log("line closed by its last client; exclusive mode cleared");
        // Commands first, so a pH change sent before a request is in force when it is answered.
        if (count == 3 && fds[2].revents)
            readControl();
        if (fds[0].revents & POLLIN)
            readLine();
        else if (fds[0].revents)
            sleepUs(10000); // hang-up without data: do not spin
    }
    log("stopping");
    return 0;
}

int Simulator::runTcp() {
    std::string error;
    if (!m_listener.listen(m_options.host, m_options.port, error)) {
        std::fprintf(stderr, "qx7305t-sim: %s\n", error.c_str());
        return 1;
    }
    const sigset_t waitMask = takeStopSignals();
    const bool v6 = m_options.host.find(':') != std::string::npos;
    std::printf("ready %s://%s%s%s:%d\n",
                m_options.serve == sim::Serve::ModbusTcp ? "tcp" : "rtu-over-tcp", v6 ? "[" : "",
                m_options.host.c_str(), v6 ? "]" : "", m_listener.port());
    std::fflush(stdout);

    while (!m_stop && !g_stopSignal) {
        const short clientEvents = short(POLLIN | (m_output.waiting() ? POLLOUT : 0));
        pollfd fds[3] = {{m_listener.fd(), POLLIN, 0},
                         {m_options.stdinControl ? STDIN_FILENO : -1, POLLIN, 0},
                         {m_client, clientEvents, 0}};
        // A gateway closes a connection that stays silent too long.
        timespec idleLeft{};
        const bool idleWatch = m_client >= 0 && m_options.idleCloseMs > 0;
        std::int64_t wakeMs = idleWatch ? m_clientActiveMs + m_options.idleCloseMs : -1;
        if (const auto due = m_gatewayLine.nextDueMs())
            wakeMs = wakeMs < 0 ? *due : std::min(wakeMs, *due);
        if (wakeMs >= 0) {
            const std::int64_t left = std::max<std::int64_t>(0, wakeMs - nowMs());
            idleLeft = {static_cast<std::time_t>(left / 1000),
                        static_cast<long>(left % 1000) * 1000000};
        }
        const int ready =
            ::ppoll(fds, m_client >= 0 ? 3 : 2, wakeMs >= 0 ? &idleLeft : nullptr, &waitMask);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            std::perror("qx7305t-sim: ppoll");
            return 1;
        }
        sendDueReplies();
        if (ready == 0 && idleWatch && nowMs() >= m_clientActiveMs + m_options.idleCloseMs) {
            closeClient("idle");
            continue;
        }
        if (fds[1].revents)
            readControl();
        if (fds[0].revents & POLLIN)
            acceptClient();
        if (m_client >= 0 && (fds[2].revents & POLLOUT) && !m_output.flush(m_client))
            closeClient("it stopped reading its replies");
        if (m_client >= 0 && (fds[2].revents & ~POLLOUT))
            readClient();
    }
    closeClient("stopping");
    log("stopping");
    return 0;
}

void Simulator::acceptClient() {
    const int fd = m_listener.accept();
    if (fd < 0)
        return;
    if (m_client >= 0) {
        // One client at a time, as most gateways: a second one is closed at once.
        ::close(fd);
        log("second client refused: the gateway has one");
        return;
    }
    m_client = fd;
    m_clientActiveMs = nowMs();
    m_clientBytes.clear();
    m_heldReply.clear();
    m_output.clear();
    m_gatewayLine.clear();
    // Requests of the last client still framed are not the new one's to answer.
    m_framer = sim::RequestFramer();
    m_loggedDiscarded = 0;
    log("client connected");
}

void Simulator::closeClient(const char *why) {
    if (m_client < 0)
        return;
    ::close(m_client);
    m_client = -1;
    m_output.clear();
    m_gatewayLine.clear();
    log("client closed: %s", why);
}

void Simulator::readClient() {
    std::uint8_t buffer[512];
    const ssize_t length = ::recv(m_client, buffer, sizeof buffer, MSG_DONTWAIT);
    if (length <= 0) {
        if (length == 0 || (errno != EINTR && errno != EAGAIN))
            closeClient("by the client");
        return;
    }
    m_clientActiveMs = nowMs();
    if (m_options.serve == sim::Serve::RtuOverTcp) {
        m_framer.push(buffer, static_cast<std::size_t>(length), nowMs());
        while (m_client >= 0) {
            const auto request = m_framer.next();
            if (!request)
                break;
            answer(*request);
        }
        return;
    }
    m_clientBytes.insert(m_clientBytes.end(), buffer, buffer + length);
    while (m_client >= 0) {
        bool broken = false;
        const auto request = sim::takeMbapRequest(m_clientBytes, broken);
        if (broken)
            closeClient("not a Modbus TCP request");
        if (!request)
            break;
        answerMbap(*request);
    }
}

void Simulator::answerMbap(const sim::MbapRequest &request) {
    log("rx tid %u unit %u pdu %s", request.transaction, request.unit,
        modbus::hexText(request.pdu.data(), request.pdu.size()).c_str());
    // A reply held back goes now, late: after the client's timeout, under its old id.
    if (!m_heldReply.empty()) {
        transmit(m_heldReply, "late");
        m_heldReply.clear();
    }
    const long number = ++m_requestCount;
    if (chosenLost(number, true)) {
        log("fault: request lost");
        return;
    }
    // A gateway that misroutes: the request goes to the next station, whose answer comes back
    // under its own unit id.
    sim::MbapRequest routed = request;
    if (m_faults.wrongUnit()) {
        routed.unit = static_cast<std::uint8_t>(request.unit + 1);
        log("fault: answered by unit %u", routed.unit);
    }
    const std::vector<std::uint8_t> pdu = sim::gatewayAnswer(m_bus, routed);
    if (chosenLost(number, false) || m_faults.dropReply()) {
        log("fault: reply dropped");
        return;
    }
    const std::uint8_t unit = routed.unit;
    std::vector<std::uint8_t> frame =
        modbus::mbapFrame(request.transaction, unit, pdu.data(), pdu.size());
    if (m_faults.lateReply()) {
        log("fault: reply held back");
        m_heldReply = frame;
        return;
    }
    if (m_faults.cutReply()) {
        frame.resize(frame.size() / 2);
        transmit(frame, "cut");
        closeClient("fault: connection closed mid-reply");
        return;
    }
    if (m_options.absentDelayMs > 0) {
        m_gatewayLine.queue(nowMs(), frame, sim::isTargetSilent(pdu));
        sendDueReplies();
        return;
    }
    transmit(frame, "tx");
}

void Simulator::sendDueReplies() {
    for (const std::vector<std::uint8_t> &reply : m_gatewayLine.takeDue(nowMs()))
        transmit(reply, "tx");
}

void Simulator::readLine() {
    std::uint8_t buffer[512];
    const ssize_t length = m_pty.receive(buffer, sizeof buffer);
    if (length <= 0)
        return;
    m_framer.push(buffer, static_cast<std::size_t>(length), nowMs());
    while (const auto request = m_framer.next()) {
        if (m_framer.discarded() != m_loggedDiscarded) {
            log("skipped %zu bytes", m_framer.discarded() - m_loggedDiscarded);
            m_loggedDiscarded = m_framer.discarded();
        }
        answer(*request);
    }
}

void Simulator::answer(const RequestFrame &request) {
    log("rx %s", modbus::hexText(request.data(), request.size()).c_str());
    const long number = ++m_requestCount;
    if (chosenLost(number, true)) {
        log("fault: request lost");
        return;
    }
    const int toolBaud = m_options.strictBaud ? m_pty.lineBaud() : m_options.baud;
    const bool wrongRate = toolBaud != m_options.baud;
    std::vector<std::uint8_t> reply;
    if (wrongRate) {
        // The sensor hears garbage, so nothing the request asks for is done; what the tool hears
        // is the reply it would have had, sent at the sensor's rate and received at its own.
        sim::SensorBus untouched = m_bus;
        reply = sim::heardAtWrongRate(untouched.handle(request), m_options.baud, toolBaud);
        log("wrong rate: tool at %d baud, sensor at %d", toolBaud, m_options.baud);
    } else {
        reply = m_bus.handle(request);
    }
    if (!reply.empty()) {
        if (chosenLost(number, false)) {
            log("fault: reply dropped");
        } else if (m_faults.dropReply()) {
            log("fault: reply dropped");
        } else {
            // A reply heard at the wrong rate is garbage already.
            if (!wrongRate && m_faults.corruptReply(reply))
                log("fault: reply corrupted");
            if (m_options.lineDelay)
                sleepUs(sim::kTurnaroundUs + 8 * modbus::characterTimeUs(m_options.baud));
            if (m_client >= 0 && m_faults.cutReply()) {
                reply.resize(reply.size() / 2);
                transmit(reply, "cut");
                closeClient("fault: connection closed mid-reply");
                return;
            }
            transmit(reply, "tx");
        }
    }
    const std::vector<std::uint8_t> stray = m_faults.strayBytes();
    if (!stray.empty())
        transmit(stray, "noise");
}

void Simulator::transmit(const std::vector<std::uint8_t> &bytes, const char *label) {
    std::size_t sent = 0;
    if (m_options.lineDelay) {
        // Byte by byte at the line's pace: the tool sees a reply arrive in pieces, as on a cable.
        const std::int64_t characterUs = modbus::characterTimeUs(m_options.baud);
        for (const std::uint8_t byte : bytes) {
            sent += m_pty.send(&byte, 1);
            sleepUs(characterUs);
        }
    } else if (m_options.serve != sim::Serve::PseudoTerminal) {
        if (m_client < 0)
            return;
        sent = bytes.size();
        if (!m_output.write(m_client, bytes.data(), bytes.size()))
            closeClient("it stopped reading its replies");
    } else {
        sent = m_pty.send(bytes.data(), bytes.size());
    }
    log("%s %s%s", label, modbus::hexText(bytes.data(), bytes.size()).c_str(),
        sent < bytes.size() ? " (not all taken: nobody reading)" : "");
}

void Simulator::readControl() {
    char buffer[256];
    const ssize_t length = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (length < 0) {
        if (errno != EINTR && errno != EAGAIN)
            m_stop = true;
        return;
    }
    if (length == 0) { // the controlling process has gone: nobody could stop us otherwise
        if (!m_controlBuffer.empty())
            handleControl(m_controlBuffer);
        m_stop = true;
        return;
    }
    m_controlBuffer.append(buffer, static_cast<std::size_t>(length));
    std::size_t end;
    while (!m_stop && (end = m_controlBuffer.find('\n')) != std::string::npos) {
        const std::string line = m_controlBuffer.substr(0, end);
        m_controlBuffer.erase(0, end + 1);
        handleControl(line);
    }
}

// Each command is acknowledged on stdout, so a driving test knows when it is in force.
void Simulator::handleControl(const std::string &line) {
    const sim::ControlCommand command = sim::parseControlLine(line);
    switch (command.kind) {
    case sim::ControlCommand::Kind::None:
        return;
    case sim::ControlCommand::Kind::Quit:
        m_stop = true;
        return;
    case sim::ControlCommand::Kind::SetPh: {
        // Without an address the solution changes under every electrode on the line.
        const auto station = static_cast<std::uint8_t>(command.address);
        if (command.address != 0 && m_bus.station(station) == nullptr)
            std::printf("error no station at address %d: %s\n", command.address, line.c_str());
        else if (command.address == 0 ? !m_bus.setSolutionPh(command.ph)
                                      : !m_bus.setSolutionPh(station, command.ph))
            std::printf("error pH out of range for the electrode: %s\n", line.c_str());
        else if (command.address == 0)
            std::printf("ok ph %.2f\n", command.ph);
        else
            std::printf("ok ph %d %.2f\n", command.address, command.ph);
        break;
    }
    case sim::ControlCommand::Kind::Mute:
    case sim::ControlCommand::Kind::Unmute: {
        const bool mute = command.kind == sim::ControlCommand::Kind::Mute;
        if (m_bus.setMuted(static_cast<std::uint8_t>(command.address), mute))
            std::printf("ok %s %d\n", mute ? "mute" : "unmute", command.address);
        else
            std::printf("error no station at address %d: %s\n", command.address, line.c_str());
        break;
    }
    case sim::ControlCommand::Kind::DropReplies:
    case sim::ControlCommand::Kind::LoseRequests: {
        const bool requestLost = command.kind == sim::ControlCommand::Kind::LoseRequests;
        m_lost.push_back(
            {m_requestCount + command.first, m_requestCount + command.last, requestLost});
        const char *verb = requestLost ? "lose" : "drop";
        if (command.first == command.last)
            std::printf("ok %s %d\n", verb, command.first);
        else
            std::printf("ok %s %d-%d\n", verb, command.first, command.last);
        break;
    }
    case sim::ControlCommand::Kind::Invalid:
        std::printf("error %s\n", command.error.c_str());
        break;
    }
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv) {
    const sim::ParsedOptions parsed =
        sim::parseOptions(std::vector<std::string>(argv + 1, argv + argc));
    // The usage names the program, not the folder it was started from (the manual page is
    // made from it).
    const std::string program = "qx7305t-sim";
    if (parsed.options.help) {
        std::fputs(sim::usageText(program).c_str(), stdout);
        return 0;
    }
    if (parsed.options.version) {
        std::fputs("qx7305t-sim " QX_VERSION "\n", stdout);
        return 0;
    }
    if (!parsed.error.empty()) {
        std::fprintf(stderr, "qx7305t-sim: %s\n%s", parsed.error.c_str(),
                     sim::usageText(program).c_str());
        return 2;
    }
    const std::uint32_t seed =
        parsed.options.seedGiven ? parsed.options.seed : std::random_device{}();
    if (parsed.options.verbose)
        std::fprintf(stderr, "seed %u\n", seed);
    Simulator simulator(parsed.options, seed);
    return simulator.run();
}
