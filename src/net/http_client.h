#pragma once

// The HTTP client of the manifest fetch and the downloads, on libcurl's multi interface.
//
// A client is a configuration (user agent, time-outs, gzip, trusted roots); requests made with it
// run inside an HttpGroup on the calling thread, several at once when the caller adds several.
// Handlers are called on that thread while the group is driven.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "net/timings.h"

namespace tolvek {

// One GET request.
struct HttpRequest {
    std::string url;
    // Extra request header lines, "Name: value" (for example "Range: bytes=100-").
    std::vector<std::string> headers;
    // The largest body taken, counted both as received and as handed to the handlers after
    // decoding: a stated length beyond it, or a body that grows past it as received, ends the
    // transfer with a failure of kind too_large, one that grows past it only by its decoding with
    // one of kind decoded_too_large, before the handlers get a byte more. Nothing: no limit.
    std::optional<std::uint64_t> max_body_bytes{};
};

// The head of the final response, after any redirects.
struct HttpHead {
    int status = 0;
    // Header fields in the order received: names as sent, values without surrounding white space.
    std::vector<std::pair<std::string, std::string>> headers;
    // The exact length of the body as the handlers receive it, when the response states one
    // (a Content-Length of digits only, no transfer coding, no content decoding by the client).
    std::optional<std::uint64_t> content_length;

    // The value of the first field called `name`, compared without regard to ASCII case.
    std::optional<std::string_view> header(std::string_view name) const;
};

// What a handler tells the transfer.
enum class HttpFlow { proceed, stop };

// Should a handler throw, the transfer ends with a failure of kind system (ENOMEM for a lack of
// memory).
struct HttpHandlers {
    // Called once, as soon as the final response head has arrived. Unset: proceed.
    std::function<HttpFlow(const HttpHead& head)> on_head;
    // Called for every piece of the body as it arrives; never with an empty piece. Unset: drop.
    std::function<HttpFlow(std::string_view piece)> on_body;
};

// How a request ended without a failure: the whole body passed, or a handler stopped it.
enum class HttpEnd { complete, stopped };

// The response of `collect_response`: the head and the whole body.
struct HttpResponse {
    HttpHead head;
    std::string body;
};

// Handlers that keep the head in `out.head` and gather the whole body into `out.body`.
HttpHandlers collect_response(HttpResponse& out);

// Whether a status is an error the callers reject: 400 to 599.
bool is_error_status(int status);

// The failure for a status the caller rejects: kind http_status carrying the status.
Error http_status_error(int status, std::string_view url);

class HttpGroup;

// A configured client. Movable; a moved-from client must not be used.
class HttpClient {
public:
    HttpClient(HttpClient&&) noexcept;
    HttpClient& operator=(HttpClient&&) noexcept;
    ~HttpClient();

    // Runs one request to its end on the calling thread. The result is a transfer failure
    // (kind timeout or connection) or how the request ended; a rejected status is no failure here.
    Result<HttpEnd> get(const HttpRequest& request, HttpHandlers handlers) const;

    // get() with collect_response().
    Result<HttpResponse> get_response(const HttpRequest& request) const;

private:
    friend Result<HttpClient> build_http_client(bool gzip);
    friend class HttpGroup;
    struct Config;
    explicit HttpClient(std::unique_ptr<Config> config);

    std::unique_ptr<Config> m_config;
};

// Builds a client: user agent "TOLVEK/0.1.0", connect time-out, the read rule (response head
// within the read time of the request's start, then at most the read time between body pieces),
// no limit on a whole transfer, redirects followed, the proxy environment variables honoured,
// only the embedded root certificates trusted, http and https only. With `gzip` on, requests ask
// for gzip and a gzip body is decoded (a body in any other coding comes as sent; one that is not
// whole gzip fails as a connection failure); with it off nothing is asked and the body comes as
// sent.
// A client that cannot be built is a failure of kind connection.
Result<HttpClient> build_http_client(bool gzip);

// Opens the HTTP library on a thread of its own, so that a client built soon after waits for it
// less or not at all. Nothing happens when no thread can be started.
void open_http_library_early();

// Several requests running at once inside the calling thread. Destroying the group abandons every
// request still running: their transfers are dropped and their handlers are not called again.
class HttpGroup {
public:
    // A wait without a limit.
    static constexpr std::chrono::milliseconds no_limit = std::chrono::milliseconds::max();

    struct Finished {
        // The number add() gave the request.
        std::size_t id = 0;
        Result<HttpEnd> result;
    };

    HttpGroup();
    ~HttpGroup();
    HttpGroup(const HttpGroup&) = delete;
    HttpGroup& operator=(const HttpGroup&) = delete;

    // Starts a request made with `client`; the client need not outlive this call. Returns the
    // request's number: 0 for the first added, then 1, 2 and so on. A request that cannot be
    // started finishes at once with its failure.
    std::size_t add(const HttpClient& client, const HttpRequest& request, HttpHandlers handlers);

    // Drives the running requests, calling their handlers, until one finishes or `limit` has
    // passed. Nothing when the limit passed first or when no request is left.
    std::optional<Finished> wait_next(std::chrono::milliseconds limit = no_limit);

    // Drives the running requests once, without waiting: what can go out now goes (a connection
    // begun, a request sent on a connection that is ready), and what has arrived is handed to
    // the handlers.
    void drive();

    // Requests added and not yet returned by wait_next().
    std::size_t pending() const;

private:
    struct Transfer;
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace tolvek
