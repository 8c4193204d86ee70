#include "net/http_client.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <type_traits>

#include <curl/curl.h>

#include "build_config.h"
#include "core/ascii.h"
#include "core/decimal.h"
#include "net/gzip_decoder.h"
#include "platform/platform.h"

extern "C" {
// Only the addresses of these two symbols matter: the bundle is the bytes between them, and its
// length is their difference.
extern const char tolvek_ca_bundle_begin[];
extern const char tolvek_ca_bundle_end[];
}

namespace tolvek {

namespace {

using Clock = std::chrono::steady_clock;

// Big enough that a fast transfer hands over large pieces: a 1 GiB download is hashed and
// written at the network's speed rather than per 16 KiB.
constexpr long receive_buffer_bytes = 512 * 1024;
constexpr long max_redirects = 10;

// Returns a narrower view of the same characters, so it is valid only as long as the caller's
// buffer. Text of white space alone becomes empty.
std::string_view trim_white(std::string_view text) {
    auto white = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && white(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && white(text.back()))
        text.remove_suffix(1);
    return text;
}

std::string milliseconds_text(std::chrono::milliseconds ms) {
    return std::to_string(ms.count()) + " ms";
}

Error client_build_error(std::string what) {
    return Error{ErrorKind::connection, "HTTP client could not be built: " + std::move(what), 0};
}

// Whether a Content-Encoding value names gzip, the one coding the client decodes.
bool is_gzip_coding(std::string_view value) {
    value = trim_white(value);
    return equals_ignoring_ascii_case(value, "gzip") || equals_ignoring_ascii_case(value, "x-gzip");
}

// libcurl, opened when the first client or group is made rather than with the program: it brings
// some thirty libraries of its own, whose loading would otherwise lengthen every start of the
// window and of the tool, most of which make no request at all.
struct CurlLibrary {
    decltype(&::curl_global_init) global_init = nullptr;
    decltype(&::curl_easy_strerror) easy_strerror = nullptr;
    decltype(&::curl_easy_init) easy_init = nullptr;
    decltype(&::curl_easy_setopt) easy_setopt = nullptr;
    decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
    decltype(&::curl_easy_duphandle) easy_duphandle = nullptr;
    decltype(&::curl_easy_getinfo) easy_getinfo = nullptr;
    decltype(&::curl_slist_append) slist_append = nullptr;
    decltype(&::curl_slist_free_all) slist_free_all = nullptr;
    decltype(&::curl_share_init) share_init = nullptr;
    decltype(&::curl_share_setopt) share_setopt = nullptr;
    decltype(&::curl_share_cleanup) share_cleanup = nullptr;
    decltype(&::curl_multi_init) multi_init = nullptr;
    decltype(&::curl_multi_add_handle) multi_add_handle = nullptr;
    decltype(&::curl_multi_remove_handle) multi_remove_handle = nullptr;
    decltype(&::curl_multi_perform) multi_perform = nullptr;
    decltype(&::curl_multi_info_read) multi_info_read = nullptr;
    decltype(&::curl_multi_poll) multi_poll = nullptr;
    decltype(&::curl_multi_cleanup) multi_cleanup = nullptr;
    decltype(&::curl_multi_strerror) multi_strerror = nullptr;
};

// The library's soname: its ABI has been 4 since 2006.
constexpr const char* curl_library_name = "libcurl.so.4";

struct CurlLoad {
    CurlLibrary library;
    // Empty when the library and all its functions were found.
    std::string failure;
};

const CurlLoad& curl_load() {
    static const CurlLoad load = [] {
        CurlLoad out;
        auto opened = platform::open_library(curl_library_name);
        if (!opened) {
            out.failure = opened.error().text;
            return out;
        }
        auto take = [&](auto& function, const char* name) {
            void* symbol = platform::library_symbol(*opened, name);
            if (symbol == nullptr && out.failure.empty())
                out.failure = std::string(curl_library_name) + " lacks " + name;
            function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(symbol);
        };
        take(out.library.global_init, "curl_global_init");
        take(out.library.easy_strerror, "curl_easy_strerror");
        take(out.library.easy_init, "curl_easy_init");
        take(out.library.easy_setopt, "curl_easy_setopt");
        take(out.library.easy_cleanup, "curl_easy_cleanup");
        take(out.library.easy_duphandle, "curl_easy_duphandle");
        take(out.library.easy_getinfo, "curl_easy_getinfo");
        take(out.library.slist_append, "curl_slist_append");
        take(out.library.slist_free_all, "curl_slist_free_all");
        take(out.library.share_init, "curl_share_init");
        take(out.library.share_setopt, "curl_share_setopt");
        take(out.library.share_cleanup, "curl_share_cleanup");
        take(out.library.multi_init, "curl_multi_init");
        take(out.library.multi_add_handle, "curl_multi_add_handle");
        take(out.library.multi_remove_handle, "curl_multi_remove_handle");
        take(out.library.multi_perform, "curl_multi_perform");
        take(out.library.multi_info_read, "curl_multi_info_read");
        take(out.library.multi_poll, "curl_multi_poll");
        take(out.library.multi_cleanup, "curl_multi_cleanup");
        take(out.library.multi_strerror, "curl_multi_strerror");
        return out;
    }();
    return load;
}

// Whether libcurl could be opened; the reason why not otherwise.
Result<void> curl_available() {
    const CurlLoad& load = curl_load();
    if (!load.failure.empty())
        return fail(ErrorKind::connection, load.failure);
    return {};
}

} // namespace

void open_http_library_early() {
    try {
        std::thread([] { (void)curl_load(); }).detach();
    } catch (const std::system_error&) {
        // Opened by the first client instead.
    }
}

namespace {

// The opened library; only for code that holds a handle made with it.
const CurlLibrary& curl() {
    return curl_load().library;
}

// Global set-up runs once per process and its result is kept, so after a failure each later build
// reports the same error instead of trying again.
std::once_flag curl_once;
CURLcode curl_global_result = CURLE_OK;

// The connection cache and name lookups of one client, kept by the client and by every transfer
// made with it, so that its requests, one after another, reuse open connections.
class CurlShare {
public:
    CurlShare() : m_share(curl().share_init()) {
        if (m_share == nullptr)
            return;
        bool set = curl().share_setopt(m_share, CURLSHOPT_LOCKFUNC, lock) == CURLSHE_OK &&
                   curl().share_setopt(m_share, CURLSHOPT_UNLOCKFUNC, unlock) == CURLSHE_OK &&
                   curl().share_setopt(m_share, CURLSHOPT_USERDATA, this) == CURLSHE_OK &&
                   curl().share_setopt(m_share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT) ==
                       CURLSHE_OK &&
                   curl().share_setopt(m_share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) == CURLSHE_OK;
        if (!set) {
            curl().share_cleanup(m_share);
            m_share = nullptr;
        }
    }
    ~CurlShare() {
        if (m_share != nullptr)
            curl().share_cleanup(m_share);
    }
    CurlShare(const CurlShare&) = delete;
    CurlShare& operator=(const CurlShare&) = delete;

    // Nothing when it could not be set up: requests then keep their connections to themselves.
    CURLSH* get() const { return m_share; }

private:
    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
        static_cast<CurlShare*>(self)->m_locks[slot(data)].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* self) {
        static_cast<CurlShare*>(self)->m_locks[slot(data)].unlock();
    }
    // Each kind of shared data has its own mutex, so holding the connection cache does not block
    // name lookups. An index outside the array falls back to slot 0.
    static std::size_t slot(curl_lock_data data) {
        auto index = static_cast<std::size_t>(data);
        return index < CURL_LOCK_DATA_LAST ? index : 0;
    }

    CURLSH* m_share;
    std::mutex m_locks[CURL_LOCK_DATA_LAST];
};

} // namespace

std::optional<std::string_view> HttpHead::header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (equals_ignoring_ascii_case(key, name))
            return std::string_view(value);
    return std::nullopt;
}

// The handlers hold a reference to `out`, which must outlive the transfer. The body is appended to
// what `out` already has, so it should start empty. Neither handler ever asks to stop.
HttpHandlers collect_response(HttpResponse& out) {
    HttpHandlers handlers;
    handlers.on_head = [&out](const HttpHead& head) {
        out.head = head;
        return HttpFlow::proceed;
    };
    handlers.on_body = [&out](std::string_view piece) {
        out.body.append(piece);
        return HttpFlow::proceed;
    };
    return handlers;
}

bool is_error_status(int status) {
    return status >= 400 && status <= 599;
}

// The status also goes into the error's last field, so that callers can test the number without
// reading the text.
Error http_status_error(int status, std::string_view url) {
    return Error{ErrorKind::http_status,
                 "HTTP status " + std::to_string(status) + " from " + std::string(url), status};
}

// ---------------------------------------------------------------------------------------------
// Client

struct HttpClient::Config {
    // Transfers take their own reference to the share, so it stays alive for those still running
    // after the client is gone.
    std::shared_ptr<CurlShare> share = std::make_shared<CurlShare>();
    // Never used for a transfer itself: add() duplicates it, which copies the options set once in
    // build_http_client().
    CURL* easy_template = nullptr;
    FetchTimings timings;
    bool gzip = false;

    Config() = default;
    Config(const Config&) = delete;
    Config& operator=(const Config&) = delete;
    ~Config() {
        if (easy_template != nullptr)
            curl().easy_cleanup(easy_template);
    }
};

// These members are defined here, where Config is a complete type, because unique_ptr needs that
// to destroy it.
HttpClient::HttpClient(std::unique_ptr<Config> config) : m_config(std::move(config)) {}
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

// Each call makes a group of its own and blocks until the request ends, so references captured by
// the handlers need to last only for this call.
Result<HttpEnd> HttpClient::get(const HttpRequest& request, HttpHandlers handlers) const {
    HttpGroup group;
    group.add(*this, request, std::move(handlers));
    // One request and no limit: the wait ends with that request's result.
    auto finished = group.wait_next();
    return std::move(finished->result);
}

Result<HttpResponse> HttpClient::get_response(const HttpRequest& request) const {
    HttpResponse response;
    TRY(get(request, collect_response(response)));
    return response;
}

Result<HttpClient> build_http_client(bool gzip) {
    if (auto available = curl_available(); !available)
        return tl::unexpected(client_build_error(available.error().text));
    std::call_once(curl_once, [] { curl_global_result = curl().global_init(CURL_GLOBAL_DEFAULT); });
    if (curl_global_result != CURLE_OK)
        return tl::unexpected(client_build_error(curl().easy_strerror(curl_global_result)));

    auto config = std::make_unique<HttpClient::Config>();
    config->timings = fetch_timings();
    config->gzip = gzip;
    config->easy_template = curl().easy_init();
    CURL* easy = config->easy_template;
    if (easy == nullptr)
        return tl::unexpected(client_build_error("curl_easy_init failed"));

    static const std::string user_agent = std::string("TOLVEK/") + build::launcher_version;
    curl_blob roots{};
    roots.data = const_cast<char*>(tolvek_ca_bundle_begin);
    roots.len = static_cast<std::size_t>(tolvek_ca_bundle_end - tolvek_ca_bundle_begin);
    // The bundle lives as long as the program: curl need not copy it.
    roots.flags = CURL_BLOB_NOCOPY;

    CURLcode code = CURLE_OK;
    auto set = [&](auto option, auto value) {
        if (code == CURLE_OK)
            code = curl().easy_setopt(easy, option, value);
    };
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_USERAGENT, user_agent.c_str());
    set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(config->timings.connect.count()));
    set(CURLOPT_FOLLOWLOCATION, 1L);
    set(CURLOPT_MAXREDIRS, max_redirects);
    // A listed address must never read local files or speak another protocol.
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    set(CURLOPT_BUFFERSIZE, receive_buffer_bytes);
    // A proxy's answer to CONNECT is no response head of the request.
    set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    // Only the roots carried by the program: no CA file, no CA folder of the system.
    set(CURLOPT_CAINFO_BLOB, &roots);
    set(CURLOPT_CAINFO, static_cast<const char*>(nullptr));
    set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    // curl would decode every coding it knows (deflate, br, zstd) and fail on one it does not;
    // the client decodes gzip alone, itself, and only when asked. Downloads are hashed byte for
    // byte: they ask for nothing and get the body as sent.
    set(CURLOPT_ACCEPT_ENCODING, gzip ? "gzip" : static_cast<const char*>(nullptr));
    set(CURLOPT_HTTP_CONTENT_DECODING, 0L);
    if (code != CURLE_OK)
        return tl::unexpected(client_build_error(curl().easy_strerror(code)));
    return HttpClient(std::move(config));
}

// ---------------------------------------------------------------------------------------------
// Group

struct HttpGroup::Transfer {
    std::size_t id = 0;
    // Declared before `easy`, so that it outlives it.
    std::shared_ptr<CurlShare> share;
    // Curl keeps raw pointers into this object (callback data, error buffer, private pointer), so
    // a transfer lives behind a unique_ptr and must not move while the handle exists.
    CURL* easy = nullptr;
    // Curl does not copy this list; it has to last as long as the handle uses it and is therefore
    // freed after the handle.
    curl_slist* header_list = nullptr;
    std::string url;
    HttpHandlers handlers;
    bool gzip = false;
    std::chrono::milliseconds read{0};
    char error_buffer[CURL_ERROR_SIZE] = {};
    // Set when the final response is gzip-coded and the client asked for gzip.
    std::unique_ptr<GzipDecoder> decoder;
    // A failure of the client's own making while taking in the body.
    std::optional<Error> body_failure;
    std::optional<std::uint64_t> max_body_bytes;
    // Body bytes as received and as handed to the handlers.
    std::uint64_t received = 0;
    std::uint64_t delivered = 0;

    HttpHead head;
    // Whether the response being read has a non-empty Location; cleared at each status line, so
    // that a redirect's header does not count for the response after it.
    bool location_seen = false;
    bool head_delivered = false;
    // A handler asked to end the transfer. Curl reports this as a write error, and collect_done()
    // turns it into HttpEnd::stopped.
    bool stopped = false;
    // Whether the read rule is waiting for a response head (else for body bytes).
    bool awaiting_head = true;
    // The moment the read rule gives up. It moves forward with each whole head, each body piece
    // and each redirect, so it limits silence and not the total time.
    Clock::time_point deadline;
    curl_off_t bytes_seen = 0;
    long redirects_seen = 0;

    Transfer() = default;
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;
    ~Transfer() {
        if (easy != nullptr)
            curl().easy_cleanup(easy);
        if (header_list != nullptr)
            curl().slist_free_all(header_list);
    }

    void deliver_head(long status);
    Error failure(CURLcode code) const;
    Error decode_failure() const {
        return Error{ErrorKind::connection, "gzip body could not be decoded (" + url + ")", 0};
    }
    Error too_large_failure() const {
        return Error{
            ErrorKind::too_large,
            "answer larger than " + std::to_string(*max_body_bytes) + " bytes (" + url + ")", 0};
    }
    Error decoded_too_large_failure() const {
        return Error{ErrorKind::decoded_too_large,
                     "answer decodes to more than " + std::to_string(*max_body_bytes) + " bytes (" +
                         url + ")",
                     0};
    }
    bool over_limit(std::uint64_t bytes) const { return max_body_bytes && bytes > *max_body_bytes; }
    // Runs a callback's work; an exception must not pass through libcurl, so it becomes the
    // transfer's failure and the callback's answer ends the transfer.
    template <class Work>
    size_t guarded(Work&& work) noexcept {
        try {
            return work();
        } catch (const std::bad_alloc&) {
            body_failure = system_error(ENOMEM);
        } catch (const std::exception& e) {
            body_failure = Error{ErrorKind::system, e.what(), 0};
        } catch (...) {
            body_failure = Error{ErrorKind::system, "a response handler failed", 0};
        }
        return 0;
    }

    static size_t on_header_line(char* buffer, size_t size, size_t count, void* data);
    static size_t on_body_piece(char* buffer, size_t size, size_t count, void* data);
    size_t take_header_line(std::string_view line);
    size_t take_body_piece(char* buffer, size_t bytes);
};

// Runs once per transfer. It fixes the decoder before any body byte is taken and calls on_head
// before the limit is checked, so a handler sees the head even of an answer that is then refused
// as too large.
void HttpGroup::Transfer::deliver_head(long status) {
    head_delivered = true;
    awaiting_head = false;
    head.status = static_cast<int>(status);
    if (auto coding = head.header("content-encoding"); gzip && coding && is_gzip_coding(*coding))
        decoder = std::make_unique<GzipDecoder>();
    // With a coding in place, Content-Length is not the number of bytes the handlers will get: 600
    // compressed bytes may decode to 5000. content_length is then left unset.
    bool coded = head.header("transfer-encoding").has_value() || decoder != nullptr;
    if (auto length = head.header("content-length"); length && !coded)
        head.content_length = parse_decimal_u64(*length);
    if (handlers.on_head && handlers.on_head(head) == HttpFlow::stop) {
        stopped = true;
        return;
    }
    // A stated length beyond the limit is refused before any of the body is read.
    if (auto length = head.header("content-length"); length && !head.header("transfer-encoding")) {
        // The stated length is that of the bytes sent, so for a gzip body this bounds only the
        // compressed size; the decoded size is checked while the pieces are delivered.
        if (auto stated = parse_decimal_u64(*length); stated && over_limit(*stated))
            body_failure = too_large_failure();
    }
}

Error HttpGroup::Transfer::failure(CURLcode code) const {
    std::string text = curl().easy_strerror(code);
    if (error_buffer[0] != '\0')
        text += std::string(": ") + error_buffer;
    text += " (" + url + ")";
    long os_errno = 0;
    curl().easy_getinfo(easy, CURLINFO_OS_ERRNO, &os_errno);
    // A time-out of the operating system anywhere below the transfer counts as a time-out too.
    bool timed_out = code == CURLE_OPERATION_TIMEDOUT || os_errno == ETIMEDOUT;
    return Error{timed_out ? ErrorKind::timeout : ErrorKind::connection, std::move(text), 0};
}

size_t HttpGroup::Transfer::on_header_line(char* buffer, size_t size, size_t count, void* data) {
    auto& t = *static_cast<Transfer*>(data);
    return t.guarded([&] { return t.take_header_line(std::string_view(buffer, size * count)); });
}

size_t HttpGroup::Transfer::take_header_line(std::string_view line) {
    auto& t = *this;
    size_t bytes = line.size();
    if (t.stopped || t.body_failure)
        return 0;
    if (t.head_delivered)
        return bytes; // trailers
    if (line.starts_with("HTTP/")) {
        // A new response begins: an interim one, a redirect, or the final one.
        t.head.headers.clear();
        t.location_seen = false;
        return bytes;
    }
    line = trim_white(line);
    if (!line.empty()) {
        auto colon = line.find(':');
        if (colon != std::string_view::npos) {
            std::string_view name = line.substr(0, colon);
            std::string_view value = trim_white(line.substr(colon + 1));
            if (equals_ignoring_ascii_case(name, "location") && !value.empty())
                t.location_seen = true;
            t.head.headers.emplace_back(std::string(name), std::string(value));
        }
        return bytes;
    }
    // The blank line: a whole head has arrived; from now on the wait is for the body.
    t.deadline = Clock::now() + t.read;
    long status = 0;
    long redirects = 0;
    curl().easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
    curl().easy_getinfo(t.easy, CURLINFO_REDIRECT_COUNT, &redirects);
    bool interim = status < 200;
    // curl follows every 3xx that names a new location, up to the redirect limit.
    bool followed = status >= 300 && status < 400 && t.location_seen && redirects < max_redirects;
    if (interim || followed) {
        t.head.headers.clear();
        return bytes;
    }
    t.deliver_head(status);
    return t.stopped || t.body_failure ? 0 : bytes;
}

size_t HttpGroup::Transfer::on_body_piece(char* buffer, size_t size, size_t count, void* data) {
    auto& t = *static_cast<Transfer*>(data);
    return t.guarded([&] { return t.take_body_piece(buffer, size * count); });
}

size_t HttpGroup::Transfer::take_body_piece(char* buffer, size_t bytes) {
    auto& t = *this;
    if (!t.head_delivered) {
        long status = 0;
        curl().easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
        t.deliver_head(status);
    }
    if (t.stopped || t.body_failure)
        return 0;
    t.deadline = Clock::now() + t.read;
    if (bytes == 0)
        return bytes;
    t.received += bytes;
    if (t.over_limit(t.received)) {
        t.body_failure = t.too_large_failure();
        return 0;
    }
    auto deliver = [&t](std::string_view piece) {
        t.delivered += piece.size();
        if (t.over_limit(t.delivered)) {
            // Within the limit as received, so only the decoding made it too large.
            t.body_failure = t.decoder ? t.decoded_too_large_failure() : t.too_large_failure();
            return HttpFlow::stop;
        }
        return t.handlers.on_body ? t.handlers.on_body(piece) : HttpFlow::proceed;
    };
    if (t.decoder) {
        auto keep_going = [&deliver](std::string_view piece) {
            return deliver(piece) == HttpFlow::proceed;
        };
        switch (t.decoder->feed(std::string_view(buffer, bytes), keep_going)) {
        case GzipDecoder::Fed::more:
            return bytes;
        case GzipDecoder::Fed::stopped:
            t.stopped = true;
            return 0;
        case GzipDecoder::Fed::bad:
            t.body_failure = t.decode_failure();
            return 0;
        }
    }
    if (deliver(std::string_view(buffer, bytes)) == HttpFlow::stop) {
        t.stopped = true;
        return 0;
    }
    return bytes;
}

struct HttpGroup::Impl {
    CURLM* multi = nullptr;
    std::size_t next_id = 0;
    std::vector<std::unique_ptr<Transfer>> running;
    std::deque<Finished> finished;

    ~Impl() {
        for (auto& t : running)
            curl().multi_remove_handle(multi, t->easy);
        running.clear();
        if (multi != nullptr)
            curl().multi_cleanup(multi);
    }

    void finish(Transfer* transfer, Result<HttpEnd> result) {
        curl().multi_remove_handle(multi, transfer->easy);
        finished.push_back(Finished{transfer->id, std::move(result)});
        std::erase_if(running, [&](const auto& t) { return t.get() == transfer; });
    }

    void collect_done() {
        int left = 0;
        while (CURLMsg* message = curl().multi_info_read(multi, &left)) {
            if (message->msg != CURLMSG_DONE)
                continue;
            Transfer* t = nullptr;
            curl().easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &t);
            CURLcode code = message->data.result;
            if (t->body_failure) {
                finish(t, tl::unexpected(*t->body_failure));
            } else if (t->stopped) {
                finish(t, HttpEnd::stopped);
            } else if (code == CURLE_OK) {
                if (!t->head_delivered) {
                    long status = 0;
                    curl().easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
                    t->deliver_head(status);
                }
                if (t->body_failure)
                    finish(t, tl::unexpected(*t->body_failure));
                else if (t->stopped)
                    finish(t, HttpEnd::stopped);
                else if (t->decoder && !t->decoder->complete())
                    finish(t, tl::unexpected(t->decode_failure()));
                else
                    finish(t, HttpEnd::complete);
            } else {
                finish(t, tl::unexpected(t->failure(code)));
            }
        }
    }

    // Applies the read rule to every running transfer.
    void check_stalls() {
        auto now = Clock::now();
        std::vector<Transfer*> stalled;
        for (auto& t : running) {
            curl_off_t bytes = 0;
            long redirects = 0;
            curl().easy_getinfo(t->easy, CURLINFO_SIZE_DOWNLOAD_T, &bytes);
            curl().easy_getinfo(t->easy, CURLINFO_REDIRECT_COUNT, &redirects);
            if (redirects != t->redirects_seen) {
                // A redirect starts a new request, which again has the read time for its head.
                t->redirects_seen = redirects;
                t->awaiting_head = true;
                t->deadline = now + t->read;
            }
            if (bytes != t->bytes_seen) {
                t->bytes_seen = bytes;
                t->deadline = now + t->read;
            }
            if (now >= t->deadline)
                stalled.push_back(t.get());
        }
        for (Transfer* t : stalled) {
            std::string text = t->awaiting_head
                                   ? "no response within " + milliseconds_text(t->read)
                                   : "no data received for " + milliseconds_text(t->read);
            finish(t, tl::unexpected(Error{ErrorKind::timeout, text + " (" + t->url + ")", 0}));
        }
    }

    // Gives the far end of time when nothing runs; wait_next() asks only while a transfer is
    // running.
    Clock::time_point earliest_deadline() const {
        auto earliest = Clock::time_point::max();
        for (const auto& t : running)
            earliest = std::min(earliest, t->deadline);
        return earliest;
    }
};

HttpGroup::HttpGroup() : m_impl(std::make_unique<Impl>()) {
    if (curl_available())
        m_impl->multi = curl().multi_init();
}

HttpGroup::~HttpGroup() = default;

std::size_t HttpGroup::add(const HttpClient& client, const HttpRequest& request,
                           HttpHandlers handlers) {
    std::size_t id = m_impl->next_id++;
    auto start_failure = [&](std::string what) {
        m_impl->finished.push_back(Finished{
            id, tl::unexpected(Error{
                    ErrorKind::connection,
                    "HTTP request could not be started: " + what + " (" + request.url + ")", 0})});
        return id;
    };
    if (m_impl->multi == nullptr)
        return start_failure("curl_multi_init failed");

    const auto& config = *client.m_config;
    auto t = std::make_unique<Transfer>();
    t->id = id;
    t->url = request.url;
    t->handlers = std::move(handlers);
    t->gzip = config.gzip;
    t->max_body_bytes = request.max_body_bytes;
    t->read = config.timings.read;
    t->share = config.share;
    t->easy = curl().easy_duphandle(config.easy_template);
    if (t->easy == nullptr)
        return start_failure("curl_easy_duphandle failed");
    for (const auto& line : request.headers) {
        curl_slist* extended = curl().slist_append(t->header_list, line.c_str());
        if (extended == nullptr)
            return start_failure("out of memory");
        t->header_list = extended;
    }

    CURLcode code = CURLE_OK;
    auto set = [&](auto option, auto value) {
        if (code == CURLE_OK)
            code = curl().easy_setopt(t->easy, option, value);
    };
    set(CURLOPT_URL, t->url.c_str());
    if (t->share->get() != nullptr)
        set(CURLOPT_SHARE, t->share->get());
    set(CURLOPT_HTTPHEADER, t->header_list);
    set(CURLOPT_ERRORBUFFER, t->error_buffer);
    set(CURLOPT_PRIVATE, static_cast<void*>(t.get()));
    set(CURLOPT_HEADERFUNCTION, Transfer::on_header_line);
    set(CURLOPT_HEADERDATA, static_cast<void*>(t.get()));
    set(CURLOPT_WRITEFUNCTION, Transfer::on_body_piece);
    set(CURLOPT_WRITEDATA, static_cast<void*>(t.get()));
    // curl reads only the lower-case http_proxy, against CGI header injection; a launcher has no
    // such concern and the upper-case name is as common on desktops.
    if (starts_with_ignoring_ascii_case(t->url, "http://") && !platform::env("http_proxy")) {
        if (auto proxy = platform::env("HTTP_PROXY"); proxy && !proxy->empty())
            set(CURLOPT_PROXY, proxy->c_str());
    }
    if (code != CURLE_OK)
        return start_failure(curl().easy_strerror(code));

    t->deadline = Clock::now() + t->read;
    if (curl().multi_add_handle(m_impl->multi, t->easy) != CURLM_OK)
        return start_failure("curl_multi_add_handle failed");
    m_impl->running.push_back(std::move(t));
    return id;
}

std::optional<HttpGroup::Finished> HttpGroup::wait_next(std::chrono::milliseconds limit) {
    auto& impl = *m_impl;
    auto start = Clock::now();
    std::optional<Clock::time_point> limit_at;
    if (limit != no_limit)
        limit_at = start + limit;

    for (;;) {
        if (!impl.finished.empty()) {
            Finished next = std::move(impl.finished.front());
            impl.finished.pop_front();
            return next;
        }
        if (impl.running.empty())
            return std::nullopt;

        int still_running = 0;
        CURLMcode driven = curl().multi_perform(impl.multi, &still_running);
        if (driven != CURLM_OK) {
            std::string text = std::string("HTTP transfers failed: ") +
                               curl().multi_strerror(driven);
            while (!impl.running.empty()) {
                Transfer* t = impl.running.front().get();
                impl.finish(
                    t, tl::unexpected(Error{ErrorKind::connection, text + " (" + t->url + ")", 0}));
            }
            continue;
        }
        impl.collect_done();
        impl.check_stalls();
        if (!impl.finished.empty())
            continue;

        auto now = Clock::now();
        if (limit_at && now >= *limit_at)
            return std::nullopt;
        auto wake = impl.earliest_deadline();
        if (limit_at)
            wake = std::min(wake, *limit_at);
        // Round up, so that the loop wakes at or after the deadline, never spinning just before.
        auto wait = std::chrono::ceil<std::chrono::milliseconds>(wake - now).count();
        int wait_ms = static_cast<int>(std::clamp<long long>(wait, 0, INT_MAX));
        curl().multi_poll(impl.multi, nullptr, 0, wait_ms, nullptr);
    }
}

void HttpGroup::drive() {
    auto& impl = *m_impl;
    if (impl.running.empty())
        return;
    int still_running = 0;
    // A failure of the group is found again, and reported, by the next wait.
    if (curl().multi_perform(impl.multi, &still_running) == CURLM_OK)
        impl.collect_done();
}

// Counts the results wait_next() still owes, including finished ones not yet fetched and requests
// that failed to start.
std::size_t HttpGroup::pending() const {
    return m_impl->running.size() + m_impl->finished.size();
}

} // namespace tolvek
