#pragma once

// Servers of the server-list ping for tests, on 127.0.0.1: a scripted one written here, which can
// misbehave in the ways a hostile server would, and the real minecraft-protocol server of
// tests/peers run under node.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tolvek::test {

// What the scripted server does with each connection, after it has read the whole request
// (unless `read_request` is false).
struct PingScript {
    bool read_request = true;
    std::string reply;                                  // written after the request
    std::chrono::milliseconds byte_interval{0};         // > 0: one byte of reply at a time
    enum class Then { close, hold } then = Then::close; // hold: wait until the client closes
};

// The bytes of a status answer: the packet length, `packet_id` and the JSON text after its length.
std::string status_answer(const std::string& json, std::uint32_t packet_id = 0);

class ScriptedPingServer {
public:
    explicit ScriptedPingServer(PingScript script);
    ~ScriptedPingServer();
    ScriptedPingServer(const ScriptedPingServer&) = delete;
    ScriptedPingServer& operator=(const ScriptedPingServer&) = delete;

    std::uint16_t port() const { return m_port; }
    // The request bytes of every connection so far, in order.
    std::vector<std::string> requests();

private:
    void serve();
    void handle(int fd);

    PingScript m_script;
    int m_listener = -1;
    std::uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::vector<std::string> m_requests;
    std::thread m_thread;
};

// The minecraft-protocol server of tests/peers, started with node on a free port. `available()`
// is false when its packages were not installed (`npm ci` in tests/peers), with the reason.
class NodePingServer {
public:
    NodePingServer(const std::string& version_name, std::int64_t online, std::int64_t max,
                   const std::vector<std::string>& names);
    ~NodePingServer();
    NodePingServer(const NodePingServer&) = delete;
    NodePingServer& operator=(const NodePingServer&) = delete;

    static std::optional<std::string> unavailable_reason();
    std::uint16_t port() const { return m_port; }

private:
    int m_pid = -1;
    int m_stdin = -1;
    std::uint16_t m_port = 0;
};

} // namespace tolvek::test
