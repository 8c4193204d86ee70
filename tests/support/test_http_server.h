#pragma once

// An HTTP/1.1 server inside the test process, on 127.0.0.1 with a port of the system's choosing,
// that can be told per path how to misbehave. One thread per connection; every response closes
// its connection.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace tolvek::test {

// A stall that lasts until the server stops.
inline constexpr std::chrono::milliseconds forever{-1};

// What the server sends for one request.
struct Reply {
    int status = 200;
    std::string body;
    // Send a Content-Length; otherwise the body ends when the connection closes.
    bool content_length = true;
    // Answer "Range: bytes=N-" with 206, "Content-Range: bytes N-(size-1)/size" and the rest of
    // the body; a start at or beyond the end with 416 and "Content-Range: bytes */size".
    bool honour_range = false;
    // Header lines sent as they stand ("Name: value"), for example a Content-Range or Location.
    std::vector<std::string> headers{};
    // Compress the body with gzip and send "Content-Encoding: gzip".
    bool gzip = false;
    // Wait before sending anything (0: none, `forever`: until the server stops).
    std::chrono::milliseconds delay_head{0};
    // After this many body bytes, wait `stall_for` before the rest.
    std::optional<std::size_t> stall_after{};
    std::chrono::milliseconds stall_for = forever;
    // Close the connection after this many body bytes, whatever the head promised.
    std::optional<std::size_t> close_after{};
    // Send the body from byte `trickle_from` on in pieces of this many bytes, waiting
    // `trickle_every` before each piece.
    std::size_t trickle_bytes = 0;
    std::chrono::milliseconds trickle_every{0};
    std::size_t trickle_from = 0;
};

// One request as the server received it.
struct RecordedRequest {
    std::string path;
    // Header fields in order, names as sent.
    std::vector<std::pair<std::string, std::string>> headers;

    // The first field called `name` (ASCII case ignored).
    std::optional<std::string> header(std::string_view name) const;
};

class TestHttpServer {
public:
    TestHttpServer();
    ~TestHttpServer();
    TestHttpServer(const TestHttpServer&) = delete;
    TestHttpServer& operator=(const TestHttpServer&) = delete;

    std::uint16_t port() const { return m_port; }
    // "http://127.0.0.1:PORT" followed by `path`.
    std::string url(std::string_view path) const;

    // Starts a second listener speaking TLS with a self-signed certificate made for this run.
    void enable_tls();
    // "https://127.0.0.1:TLSPORT" followed by `path`; enable_tls() first.
    std::string tls_url(std::string_view path) const;

    // Every request of `path` gets `reply`. Paths without a reply get 404.
    void on(const std::string& path, Reply reply);
    // The n-th request of `path` gets the n-th reply; the last one repeats.
    void on_sequence(const std::string& path, std::vector<Reply> replies);

    std::size_t request_count(std::string_view path) const;
    std::vector<RecordedRequest> requests(std::string_view path) const;

private:
    struct Connection;
    struct Tls;

    void accept_loop(int listen_fd, bool tls);
    void serve(Connection& connection);
    // Waits `duration` (forever: until stop); false when the server is stopping.
    bool wait(std::chrono::milliseconds duration);

    int m_listen_fd = -1;
    int m_tls_fd = -1;
    std::uint16_t m_port = 0;
    std::uint16_t m_tls_port = 0;
    std::unique_ptr<Tls> m_tls;

    mutable std::mutex m_mutex;
    std::condition_variable m_stop_signal;
    bool m_stopping = false;
    // Shared, so that serving a large body copies nothing.
    std::map<std::string, std::vector<std::shared_ptr<const Reply>>, std::less<>> m_replies;
    std::map<std::string, std::vector<RecordedRequest>, std::less<>> m_requests;
    std::vector<int> m_open_fds;
    std::vector<std::thread> m_threads;
};

// A listener on 127.0.0.1 whose accept queue is already full, so that a new connection is never
// completed: the client's connect time-out decides.
class FullListener {
public:
    FullListener();
    ~FullListener();
    FullListener(const FullListener&) = delete;
    FullListener& operator=(const FullListener&) = delete;

    std::string url(std::string_view path) const;

private:
    int m_listen_fd = -1;
    int m_filler_fd = -1;
    std::uint16_t m_port = 0;
};

// An address on 127.0.0.1 where nothing listens: connecting is refused.
std::string refused_url(std::string_view path);

// The gzip form of `bytes`.
std::string gzip_bytes(std::string_view bytes);

} // namespace tolvek::test
