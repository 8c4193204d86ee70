/*
 * Gives ping tests two servers to talk to: one that plays back a scripted reply from a thread of
 * its own, and one that runs in a node child process. The scripted server takes one connection at
 * a time and waits in short steps, so that it soon notices m_stop and the destructor's join can
 * return. The node server reports its port on its output and is told to end by closing its input.
 * When a server cannot be started, its port() stays 0.
 */
#include "support/ping_peer.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/process.h"

namespace tolvek::test {

namespace {

// The low seven bits go first, and the top bit marks that more follow: 300 becomes 0xAC 0x02,
// since 300 & 0x7F is 0x2C and 300 >> 7 is 2.
void append_varint(std::uint32_t value, std::string& out) {
    while (value >= 0x80) {
        out.push_back(static_cast<char>((value & 0x7F) | 0x80));
        value >>= 7;
    }
    out.push_back(static_cast<char>(value));
}

// Waits up to `ms` for `fd` to become readable; false on time-out.
bool readable(int fd, int ms) {
    pollfd entry{fd, POLLIN, 0};
    return ::poll(&entry, 1, ms) > 0;
}

// A VarInt at the front of `bytes`: its value and length, or nothing while it is incomplete.
std::optional<std::pair<std::uint32_t, std::size_t>> front_varint(const std::string& bytes) {
    std::uint32_t value = 0;
    // Five groups of seven bits cover a 32-bit value, so a fifth byte with its top bit still set
    // also yields nothing.
    for (std::size_t i = 0; i < bytes.size() && i < 5; ++i) {
        value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i]) & 0x7F) << (7 * i);
        if ((static_cast<unsigned char>(bytes[i]) & 0x80) == 0)
            return std::pair{value, i + 1};
    }
    return std::nullopt;
}

} // namespace

std::string status_answer(const std::string& json, std::uint32_t packet_id) {
    // The packet length covers the id and the text's own length too: "{}" with id 0 gives the body
    // 00 02 7B 7D and the packet 04 00 02 7B 7D.
    std::string body;
    append_varint(packet_id, body);
    append_varint(static_cast<std::uint32_t>(json.size()), body);
    body += json;
    std::string packet;
    append_varint(static_cast<std::uint32_t>(body.size()), packet);
    return packet + body;
}

ScriptedPingServer::ScriptedPingServer(PingScript script) : m_script(std::move(script)) {
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port is left at zero, so the system picks a free one and getsockname reads it back into
    // this struct.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(m_listener, 16) != 0 ||
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ADD_FAILURE() << "cannot listen: " << std::strerror(errno);
        return;
    }
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] { serve(); });
}

ScriptedPingServer::~ScriptedPingServer() {
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
    // Closed only after the join, since serve goes on polling this descriptor until its thread
    // ends.
    if (m_listener >= 0)
        ::close(m_listener);
}

std::vector<std::string> ScriptedPingServer::requests() {
    std::lock_guard lock(m_mutex);
    return m_requests;
}

void ScriptedPingServer::serve() {
    while (!m_stop) {
        if (!readable(m_listener, 20))
            continue;
        const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        handle(fd);
        ::close(fd);
    }
}

void ScriptedPingServer::handle(int fd) {
    if (m_script.read_request) {
        // The handshake (its length first) and the two bytes of the status request.
        std::string request;
        for (;;) {
            // A handshake of 15 bytes behind a one-byte length needs 1 + 15 + 2 = 18 bytes. They
            // may arrive in pieces, so the check is repeated after each recv.
            if (auto length = front_varint(request);
                length && request.size() >= length->second + length->first + 2)
                break;
            if (m_stop)
                return;
            if (!readable(fd, 20))
                continue;
            char buffer[512];
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                return;
            request.append(buffer, static_cast<std::size_t>(n));
        }
        // Recorded before the reply goes out, so a client that has been answered finds its request
        // in requests(). The lock ends with this block and is not held during a slow reply.
        std::lock_guard lock(m_mutex);
        m_requests.push_back(request);
    }
    const std::string& reply = m_script.reply;
    // MSG_NOSIGNAL on both ways of sending turns a client that has hung up into a failed call; a
    // SIGPIPE could end the whole test program.
    if (m_script.byte_interval.count() == 0) {
        if (!reply.empty() && ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL) < 0)
            return;
    } else {
        for (char byte : reply) {
            if (m_stop || ::send(fd, &byte, 1, MSG_NOSIGNAL) < 0)
                return;
            const auto until = std::chrono::steady_clock::now() + m_script.byte_interval;
            while (!m_stop && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    if (m_script.then == PingScript::Then::hold) {
        // Until the client closes its end or the test ends.
        while (!m_stop) {
            if (!readable(fd, 20))
                continue;
            char buffer[64];
            if (::recv(fd, buffer, sizeof buffer, 0) <= 0)
                return;
        }
    }
}

namespace {

std::filesystem::path peers_dir() {
    return TOLVEK_PEERS_DIR;
}

// Reads one line from `fd`, waiting at most `ms` in all.
std::optional<std::string> read_line(int fd, int ms) {
    std::string line;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) {
        if (!readable(fd, 50))
            continue;
        char c = 0;
        const ssize_t n = ::read(fd, &c, 1);
        if (n <= 0)
            return std::nullopt;
        if (c == '\n')
            return line;
        line.push_back(c);
    }
    return std::nullopt;
}

} // namespace

std::optional<std::string> NodePingServer::unavailable_reason() {
    const auto module = peers_dir() / "node_modules" / "minecraft-protocol";
    if (!std::filesystem::exists(module))
        return "the test peers are not installed: run `npm ci` in " + peers_dir().string() +
               " (scripts/install-deps.sh does it)";
    return std::nullopt;
}

NodePingServer::NodePingServer(const std::string& version_name, std::int64_t online,
                               std::int64_t max, const std::vector<std::string>& names) {
    // Close-on-exec keeps these ends out of other children: one that held a copy of in[1] would
    // keep the server's input open after the destructor closes its own.
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return;
    }
    std::vector<std::string> argv = {"node", (peers_dir() / "ping_server.js").string(),
                                     version_name, std::to_string(online), std::to_string(max)};
    argv.insert(argv.end(), names.begin(), names.end());
    SpawnSetup setup;
    setup.input = in[0];
    setup.output = out[1];
    setup.search_path = true;
    // The child's ends are closed here right after the start. With out[1] still open in this
    // process, a child that exits early would leave read_line waiting out the full minute.
    const pid_t pid = spawn_process(argv, setup);
    ::close(in[0]);
    ::close(out[1]);
    m_stdin = in[1];
    if (pid < 0) {
        ::close(out[0]);
        return;
    }
    // Stored before the wait for the port, so the destructor collects the child even when no port
    // line comes.
    m_pid = pid;
    // Loading the protocol's data takes a while on a busy machine.
    const std::optional<std::string> line = read_line(out[0], 60'000);
    ::close(out[0]);
    if (!line || !line->starts_with("port ")) {
        ADD_FAILURE() << "the node ping server did not start";
        return;
    }
    m_port = static_cast<std::uint16_t>(std::stoi(line->substr(5)));
}

NodePingServer::~NodePingServer() {
    if (m_stdin >= 0)
        ::close(m_stdin); // the server ends when its input closes
    if (m_pid > 0) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        int status = 0;
        // Zero means that the child is still running. After ten seconds it is killed, and the
        // blocking waitpid then collects it so that no zombie stays behind.
        while (::waitpid(m_pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > until) {
                ::kill(m_pid, SIGKILL);
                ::waitpid(m_pid, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
}

} // namespace tolvek::test
