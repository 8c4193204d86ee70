/*
 * Runs the HTTP client against a loopback server and checks what a caller gets back: status,
 * headers, body, stated length, and the kind and text of a failure. A test registers replies on
 * the fixture's server, sends its request through get(), through a client with its own handlers or
 * through an HttpGroup, and then compares the outcome, in places with the requests the server
 * recorded. The fixture swaps the fetch timings and the proxy environment for the length of a
 * test, so a silent server costs half a second and the machine's own proxy plays no part.
 */
#include "net/http_client.h"

#include <gtest/gtest.h>

#include "core/failure.h"
#include "support/temp_dir.h"
#include "support/test_http_server.h"
#include "support/timings.h"

namespace tolvek {
namespace {

using namespace std::chrono_literals;
using test::Reply;
using test::TestHttpServer;

// Short enough that no test waits long, long enough that loopback answers are never late.
// Short enough that no test waits long, with room for a loaded machine: a TLS handshake under
// the sanitizers counts against the connect time.
class HttpClientTest : public ::testing::Test {
protected:
    // Builds a new client for each call, so a test that changes the timings or the environment
    // beforehand has them in place before its client exists. The result is either a response or an
    // error, so a test that needs the part of a body that arrived before a failure has to call the
    // client itself with collect_response().
    Result<HttpResponse> get(const std::string& url, bool gzip = false,
                             std::vector<std::string> headers = {}) {
        auto client = build_http_client(gzip);
        EXPECT_TRUE(client.has_value());
        return client->get_response(HttpRequest{url, std::move(headers)});
    }

    // Members are built in this order and destroyed in reverse, so the short timings and the
    // proxy-free environment are in place before the server starts and last until it is gone. The
    // 500 ms set here is the figure in the timeout texts and time bounds below.
    ScopedFetchTimings m_timings{test::short_timings(500ms)};
    test::WithoutProxy m_without_proxy;
    TestHttpServer m_server;
};

// The Range header is checked for its arrival alone. The server still answers 200 with all five
// bytes, and the client hands that over without comparing it with the range asked for.
TEST_F(HttpClientTest, SendsUserAgentAndExtraHeaders) {
    m_server.on("/a", Reply{.body = "hello"});
    auto response = get(m_server.url("/a"), false, {"Range: bytes=2-"});
    ASSERT_TRUE(response) << response.error().text;
    EXPECT_EQ(response->head.status, 200);
    EXPECT_EQ(response->body, "hello");
    EXPECT_EQ(response->head.content_length, 5u);
    auto seen = m_server.requests("/a");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].header("User-Agent"), "TOLVEK/0.1.0");
    EXPECT_EQ(seen[0].header("Range"), "bytes=2-");
}

// Ten thousand equal characters pack into a small fraction of their size, so a body equal to the
// text can only have been decoded on the way.
TEST_F(HttpClientTest, GzipOnAsksAndDecodes) {
    std::string text(10000, 'x');
    m_server.on("/list", Reply{.body = text, .gzip = true});
    auto response = get(m_server.url("/list"), true);
    ASSERT_TRUE(response) << response.error().text;
    EXPECT_EQ(response->body, text);
    // The stated length is that of the encoded body, so none is reported for the decoded one.
    EXPECT_EQ(response->head.content_length, std::nullopt);
    EXPECT_EQ(m_server.requests("/list").at(0).header("Accept-Encoding"), "gzip");
}

// The server packs this body although the client never asked for it. With gzip off the packed
// bytes go through untouched, and since they are what the stated length counts, that length is
// reported here.
TEST_F(HttpClientTest, GzipOffAsksNothingAndPassesTheBodyAsSent) {
    std::string text(10000, 'x');
    m_server.on("/file", Reply{.body = text, .gzip = true});
    auto response = get(m_server.url("/file"), false);
    ASSERT_TRUE(response) << response.error().text;
    // The expected bytes are packed anew from the same text, so this comparison needs
    // test::gzip_bytes to give the same output as the server's own packing.
    std::string sent = test::gzip_bytes(text);
    EXPECT_EQ(response->body, sent);
    EXPECT_EQ(response->head.content_length, sent.size());
    EXPECT_EQ(m_server.requests("/file").at(0).header("Accept-Encoding"), std::nullopt);
}

// With gzip on, a body is decoded only when its Content-Encoding names gzip, in capitals or not.
// Bodies with another coding reach the caller as sent, and a gzip body that cannot be decoded to
// its end is a failure, not a short answer.
TEST_F(HttpClientTest, GzipOnDecodesGzipAloneAndWholly) {
    std::string large;
    // Each line carries a different number (0, 7919, 15838 and so on), so the text stays large
    // even when packed and takes many reads to arrive. The loop ends with the first line that
    // brings it to 300,000 bytes or more.
    for (int i = 0; large.size() < 300'000; ++i)
        large += std::to_string(i * 7919) + " строка\n";
    // A gzip stream may hold several members in a row. A decoder that stopped at the end of the
    // first would return only "first " here.
    const std::string two_members = test::gzip_bytes("first ") + test::gzip_bytes("second");
    const std::string packed = test::gzip_bytes(large);
    struct Case {
        std::string name;
        std::string body;
        std::string coding;
        std::string expected;  // the body the caller sees, or empty for a failure
        // At 5 bytes a piece even the ten-byte gzip header is split, so the decoder has to keep
        // its state from one piece to the next.
        std::size_t piece = 0; // sent in pieces of this many bytes, one by one
    };
    const Case cases[] = {
        {"large gzip body", packed, "gzip", large},
        {"gzip in capitals", test::gzip_bytes("plain"), "GZIP", "plain"},
        {"members one after another", two_members, "gzip", "first second"},
        {"in small pieces", two_members, "gzip", "first second", 5},
        {"brotli is not decoded", "plain", "br", "plain"},
        {"deflate is not decoded", "plain", "deflate", "plain"},
        {"unknown coding passes", "plain", "utf-8", "plain"},
        {"not gzip at all", "plain text", "gzip", ""},
        {"gzip cut short", packed.substr(0, packed.size() / 2), "gzip", ""},
    };
    int run = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A path of its own for each case keeps a reply registered earlier from answering a later
        // request.
        std::string path = "/coded" + std::to_string(++run);
        m_server.on(path, Reply{.body = c.body,
                                .headers = {"Content-Encoding: " + c.coding},
                                .trickle_bytes = c.piece,
                                .trickle_every = c.piece != 0 ? 1ms : 0ms});
        auto response = get(m_server.url(path), true);
        // The halved body starts with a valid header and decodes well at first, so its failure has
        // to come from the missing end of the stream. The error is of the connection kind, and the
        // player reads the same words as for a lost connection.
        if (c.expected.empty()) {
            ASSERT_FALSE(response);
            EXPECT_EQ(response.error().kind, ErrorKind::connection) << response.error().text;
            EXPECT_EQ(user_error_message(response.error()), "нет связи, проверь интернет");
        } else {
            ASSERT_TRUE(response) << response.error().text;
            EXPECT_EQ(response->body, c.expected);
        }
    }
}

TEST_F(HttpClientTest, FollowsRedirects) {
    for (int status : {301, 302, 303, 307, 308}) {
        SCOPED_TRACE(status);
        std::string from = "/from" + std::to_string(status);
        m_server.on(from, Reply{.status = status, .body = "moved", .headers = {"Location: /to"}});
        // Content-Range is set on the target alone, so finding it in the collected head proves
        // which of the two answers that head belongs to.
        m_server.on("/to", Reply{.body = "arrived", .headers = {"Content-Range: bytes 0-6/7"}});
        int heads = 0;
        HttpResponse response;
        HttpHandlers handlers = collect_response(response);
        // The collecting handler is copied out before on_head is replaced. Calling
        // handlers.on_head from inside the new lambda would call the lambda itself, without end.
        auto keep = handlers.on_head;
        handlers.on_head = [&](const HttpHead& head) {
            ++heads;
            return keep(head);
        };
        auto client = build_http_client(false);
        auto end = client->get(HttpRequest{m_server.url(from), {}}, handlers);
        ASSERT_TRUE(end) << end.error().text;
        // The redirect's own head and its "moved" body stay inside the client; the handlers see
        // only the final answer. A caller may therefore treat on_head as the start of the body it
        // will keep.
        EXPECT_EQ(heads, 1);
        EXPECT_EQ(response.head.status, 200);
        // The name was sent as Content-Range and is looked up in lower case, so header() has to
        // ignore case.
        EXPECT_EQ(response.head.header("content-range"), "bytes 0-6/7");
        EXPECT_EQ(response.body, "arrived");
    }
}

// A 404 completes the transfer, so get() succeeds and the status has to be checked separately.
// is_error_status() makes that decision and http_status_error() turns the status into an error
// that keeps the number in its code.
TEST_F(HttpClientTest, ErrorStatusIsAnAnswerUntilTheCallerRejectsIt) {
    auto response = get(m_server.url("/missing"));
    ASSERT_TRUE(response) << response.error().text;
    EXPECT_EQ(response->head.status, 404);
    // Both edges of the range are tried: 400 and 599 are errors, while 399 and 600 just outside
    // are not.
    for (auto [status, rejected] :
         {std::pair{399, false}, {400, true}, {404, true}, {599, true}, {600, false}}) {
        SCOPED_TRACE(status);
        EXPECT_EQ(is_error_status(status), rejected);
    }
    Error rejected = http_status_error(404, m_server.url("/missing"));
    EXPECT_EQ(rejected.kind, ErrorKind::http_status);
    EXPECT_EQ(rejected.code, 404);
    EXPECT_EQ(user_error_message(rejected), "сервер ответил ошибкой 404");
}

TEST_F(HttpClientTest, TransferFailuresByKind) {
    // A label longer than 63 bytes cannot be put in a DNS query, so the name fails to resolve
    // without any query leaving the machine.
    const std::string unresolvable_url = "http://" + std::string(64, 'n') + ".invalid/x";
    // These replies fail at different points: no head at all, silence after 1000 of 5000 bytes,
    // and a connection closed after 1000 of 5000. Silence counts as a timeout, while a body
    // shorter than its stated length counts as a connection failure.
    m_server.on("/silent", Reply{.body = "late", .delay_head = test::forever});
    m_server.on("/stalls", Reply{.body = std::string(5000, 'b'), .stall_after = 1000});
    m_server.on("/cut", Reply{.body = std::string(5000, 'c'), .close_after = 1000});
    struct Case {
        std::string name;
        std::string url;
        ErrorKind kind;
        std::string message;
        // The whole description, where it is the client's own.
        std::optional<std::string> text{};
    };
    // The player's message depends on the kind alone, so the connection failures share one text
    // however they came about. The file: URL is among them because the client refuses the protocol
    // instead of reading a local file.
    std::vector<Case> cases = {
        {"no head", m_server.url("/silent"), ErrorKind::timeout,
         "сервер не отвечает или провайдер обрывает загрузку",
         "no response within 500 ms (" + m_server.url("/silent") + ")"},
        {"stall in the body", m_server.url("/stalls"), ErrorKind::timeout,
         "сервер не отвечает или провайдер обрывает загрузку",
         "no data received for 500 ms (" + m_server.url("/stalls") + ")"},
        {"body cut short", m_server.url("/cut"), ErrorKind::connection,
         "нет связи, проверь интернет"},
        {"refused", test::refused_url("/x"), ErrorKind::connection, "нет связи, проверь интернет"},
        {"unknown name", unresolvable_url, ErrorKind::connection, "нет связи, проверь интернет"},
        {"refused protocol", "file:///etc/passwd", ErrorKind::connection,
         "нет связи, проверь интернет"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto response = get(c.url);
        ASSERT_FALSE(response);
        EXPECT_EQ(response.error().kind, c.kind) << response.error().text;
        // Each description names the URL, which is what tells failed transfers apart when the
        // player's message is the same.
        EXPECT_NE(response.error().text.find(c.url), std::string::npos) << response.error().text;
        EXPECT_EQ(user_error_message(response.error()), c.message);
        if (c.text) {
            EXPECT_EQ(response.error().text, *c.text);
        }
    }
}

// A length is reported only when it is that of the body the handlers receive.
TEST_F(HttpClientTest, StatedLengthOnlyForABodyAsSent) {
    // The chunk framing is written by hand: a size line, five bytes, then a chunk of size zero
    // that ends the body. That makes 15 bytes on the wire for a body of 5, so a length counted
    // over the framing would be wrong for the handlers.
    const std::string chunked = "5\r\nhello\r\n0\r\n\r\n";
    struct Case {
        std::string name;
        Reply reply;
        std::optional<std::uint64_t> length;
    };
    const std::vector<Case> cases = {
        {"plain", Reply{.body = "hello"}, 5},
        {"no length", Reply{.body = "hello", .content_length = false}, std::nullopt},
        // A Content-Length beside a transfer coding states nothing about the body.
        {"chunked with a length", Reply{.body = chunked, .headers = {"Transfer-Encoding: chunked"}},
         std::nullopt},
        {"length not in digits only",
         Reply{.body = "hello", .content_length = false, .headers = {"Content-Length: +5"}},
         std::nullopt},
    };
    int run = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = "/length" + std::to_string(++run);
        m_server.on(path, c.reply);
        auto response = get(m_server.url(path));
        ASSERT_TRUE(response) << response.error().text;
        // The body arrives whole in each case, also where no length is reported. An absent length
        // therefore means unknown and must not be read as an empty body.
        EXPECT_EQ(response->body, "hello");
        EXPECT_EQ(response->head.content_length, c.length);
    }
}

// The limit counts the body as received and as decoded; the handler never gets a byte past it.
TEST_F(HttpClientTest, BodyLimit) {
    // Bytes that gzip cannot shrink: 990 of them plus at least 18 bytes of gzip header and trailer
    // come to more than 1000 received, while the decoded body stays below 1000. The fixed start
    // value gives the same bytes on every run, the unsigned product wraps by definition, and the
    // top byte is taken because the low bits of such a generator repeat quickly.
    std::string random_bytes;
    for (std::uint32_t x = 7; random_bytes.size() < 990;) {
        x = x * 1664525u + 1013904223u;
        random_bytes += static_cast<char>(x >> 24);
    }
    struct Case {
        std::string name;
        Reply reply;
        std::optional<ErrorKind> failure;
    };
    // The failure kind tells which count went over. The 100,000 equal letters pack into far less
    // than 1000 bytes, so only the decoded count can stop them, whereas the random bytes can only
    // be stopped by the received count. A body of exactly 1000 bytes is still accepted.
    const Case cases[] = {
        {"at the limit", Reply{.body = std::string(1000, 'a')}, std::nullopt},
        {"stated past the limit", Reply{.body = std::string(1001, 'a')}, ErrorKind::too_large},
        {"no length, past the limit",
         Reply{.body = std::string(1001, 'a'), .content_length = false}, ErrorKind::too_large},
        {"decoded past the limit", Reply{.body = std::string(100'000, 'a'), .gzip = true},
         ErrorKind::decoded_too_large},
        {"decoded within, received past the limit",
         Reply{.body = random_bytes, .content_length = false, .gzip = true}, ErrorKind::too_large},
    };
    auto client = build_http_client(true);
    ASSERT_TRUE(client);
    int run = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string url = m_server.url("/limit" + std::to_string(++run));
        // The server is keyed by path, so the path is cut back out of the full URL, giving
        // "/limit1" for the first case. The full URL is still needed for the error text below.
        m_server.on(url.substr(url.find("/limit")), c.reply);
        std::size_t handed = 0;
        HttpHandlers handlers;
        handlers.on_body = [&handed](std::string_view piece) {
            handed += piece.size();
            return HttpFlow::proceed;
        };
        auto end = client->get(HttpRequest{url, {}, 1000}, handlers);
        if (!c.failure) {
            ASSERT_TRUE(end) << end.error().text;
            EXPECT_EQ(handed, c.reply.body.size());
        } else {
            ASSERT_FALSE(end);
            EXPECT_EQ(end.error().kind, *c.failure);
            EXPECT_EQ(end.error().text, (*c.failure == ErrorKind::too_large
                                             ? "answer larger than 1000 bytes ("
                                             : "answer decodes to more than 1000 bytes (") +
                                            url + ")");
            // Pieces within the limit may already have been handed over when the failure comes, so
            // a handler must not take what it got for a complete body until get() returns success.
            EXPECT_LE(handed, 1000u);
        }
    }
}

// A handler that throws ends its transfer with a failure; nothing passes through libcurl.
TEST_F(HttpClientTest, ThrowingHandlerIsTheTransfersFailure) {
    m_server.on("/a", Reply{.body = "hello"});
    auto client = build_http_client(false);
    ASSERT_TRUE(client);
    HttpHandlers handlers;
    // The return type is spelled out because a lambda that only throws would otherwise be deduced
    // to return void. The std::bad_alloc comes back as a system error with ENOMEM.
    handlers.on_body = [](std::string_view) -> HttpFlow { throw std::bad_alloc(); };
    auto end = client->get(HttpRequest{m_server.url("/a"), {}}, handlers);
    ASSERT_FALSE(end);
    EXPECT_EQ(end.error().kind, ErrorKind::system);
    EXPECT_EQ(end.error().code, ENOMEM);
}

// The transfer fails, yet the head and the first 1000 bytes stay in `response`, because the
// handlers filled it while data was still coming. That lets a caller make use of a partial body
// after a timeout.
TEST_F(HttpClientTest, StallTimeoutKeepsWhatArrived) {
    m_server.on("/stalls", Reply{.body = std::string(5000, 'b'), .stall_after = 1000});
    HttpResponse response;
    auto client = build_http_client(false);
    auto started = std::chrono::steady_clock::now();
    auto end = client->get(HttpRequest{m_server.url("/stalls"), {}}, collect_response(response));
    auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(end);
    EXPECT_EQ(end.error().kind, ErrorKind::timeout);
    EXPECT_EQ(response.head.status, 200);
    EXPECT_EQ(response.body, std::string(1000, 'b'));
    // The read time counts from the last piece, exactly as configured.
    EXPECT_GE(took, 500ms);
    // The upper bound is loose on purpose: it shows that the wait ends, without failing on a slow
    // machine.
    EXPECT_LT(took, 3s);
}

// Twelve bytes with 60 ms between them take about 660 ms, longer than the 500 ms read time, while
// no single gap comes near it. A limit on the whole transfer would fail here.
TEST_F(HttpClientTest, SteadyTrickleRunsLongerThanTheReadTime) {
    std::string body(12, 't');
    m_server.on("/slow", Reply{.body = body, .trickle_bytes = 1, .trickle_every = 60ms});
    auto response = get(m_server.url("/slow"));
    ASSERT_TRUE(response) << response.error().text;
    EXPECT_EQ(response->body, body);
}

TEST_F(HttpClientTest, ConnectTimeoutWhenTheListenerNeverAccepts) {
    FetchTimings timings = test::short_timings(500ms);
    timings.connect = 100ms;
    // The read time is set far above the 2 s bound checked below, so ending within that bound
    // proves that the 100 ms connect limit did it. These timings replace the fixture's until the
    // end of the test.
    timings.read = 5s;
    ScopedFetchTimings connect_only(timings);
    test::FullListener listener;
    auto started = std::chrono::steady_clock::now();
    auto response = get(listener.url("/x"));
    auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().kind, ErrorKind::timeout) << response.error().text;
    EXPECT_EQ(user_error_message(response.error()),
              "сервер не отвечает или провайдер обрывает загрузку");
    EXPECT_GE(took, 100ms);
    EXPECT_LT(took, 2s);
}

TEST_F(HttpClientTest, SelfSignedCertificateIsRefused) {
    m_server.enable_tls();
    m_server.on("/tls", Reply{.body = "secret"});
    auto response = get(m_server.tls_url("/tls"));
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().kind, ErrorKind::connection);
    EXPECT_NE(response.error().text.find("certificate"), std::string::npos)
        << response.error().text;
    EXPECT_EQ(user_error_message(response.error()), "нет связи, проверь интернет");
    // The certificate is rejected during the handshake, before the request is sent, so neither the
    // path nor the headers reach a server that has not proved its name.
    EXPECT_EQ(m_server.request_count("/tls"), 0u);
}

// Stopping from a handler is a successful end marked HttpEnd::stopped, not an error, so callers
// that care have to look at the value. After a stop in on_head no piece of the body is delivered.
TEST_F(HttpClientTest, HandlerCanStopTheTransfer) {
    m_server.on("/big", Reply{.body = std::string(1 << 20, 'z')});
    auto client = build_http_client(false);
    std::size_t pieces = 0;
    HttpHandlers handlers;
    handlers.on_head = [](const HttpHead& head) {
        return head.status == 200 ? HttpFlow::stop : HttpFlow::proceed;
    };
    handlers.on_body = [&](std::string_view) {
        ++pieces;
        return HttpFlow::proceed;
    };
    auto end = client->get(HttpRequest{m_server.url("/big"), {}}, handlers);
    ASSERT_TRUE(end) << end.error().text;
    EXPECT_EQ(*end, HttpEnd::stopped);
    EXPECT_EQ(pieces, 0u);
}

TEST_F(HttpClientTest, HonoursTheProxyVariables) {
    // A client sends a proxy the whole URL in its request line, so the reply is registered under
    // the full address and the test server plays the proxy. Names under .invalid never resolve, so
    // the answer cannot have come directly.
    m_server.on("http://tolvek-proxy-test.invalid/list", Reply{.body = "via proxy"});
    const char* names[] = {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        // Only one variable is set at a time and it is restored at the end of the round, so each
        // name has to work alone. Upper-case HTTP_PROXY matters most, as libcurl by itself reads
        // only the lower-case form.
        test::ScopedEnv proxy(name, m_server.url("").c_str());
        auto response = get("http://tolvek-proxy-test.invalid/list");
        ASSERT_TRUE(response) << response.error().text;
        EXPECT_EQ(response->body, "via proxy");
    }
    EXPECT_EQ(m_server.request_count("http://tolvek-proxy-test.invalid/list"), std::size(names));
}

TEST_F(HttpClientTest, NoProxyHostsAreReachedDirectly) {
    m_server.on("/direct", Reply{.body = "direct"});
    const std::string dead_proxy = test::refused_url("");
    struct Case {
        const char* proxy;
        const char* no_proxy; // nullptr: none
    };
    // The cases mix upper and lower case between the two variables, so an exception has to apply
    // whichever spelling named the proxy.
    const Case cases[] = {
        {"HTTP_PROXY", nullptr}, {"HTTP_PROXY", "NO_PROXY"}, {"HTTP_PROXY", "no_proxy"},
        {"http_proxy", nullptr}, {"http_proxy", "NO_PROXY"}, {"ALL_PROXY", "no_proxy"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.proxy) + " " + (c.no_proxy ? c.no_proxy : "-"));
        test::ScopedEnv upper("NO_PROXY", nullptr);
        test::ScopedEnv lower("no_proxy", nullptr);
        test::ScopedEnv proxy(c.proxy, dead_proxy.c_str());
        // The bypass is optional so that it is set only when the case names a variable. Being
        // declared last it is undone first, which puts the environment back in the reverse order
        // of the changes.
        std::optional<test::ScopedEnv> bypass;
        if (c.no_proxy)
            bypass.emplace(c.no_proxy, "localhost,127.0.0.1");
        auto response = get(m_server.url("/direct"));
        if (c.no_proxy) {
            ASSERT_TRUE(response) << response.error().text;
            EXPECT_EQ(response->body, "direct");
        } else {
            // Without the exception the dead proxy is used and refuses.
            ASSERT_FALSE(response);
            EXPECT_EQ(response.error().kind, ErrorKind::connection);
        }
    }
}

TEST_F(HttpClientTest, GroupReturnsRequestsAsTheyFinish) {
    m_server.on("/fast", Reply{.body = "fast"});
    m_server.on("/later", Reply{.body = "later", .delay_head = 100ms});
    m_server.on("/never", Reply{.body = "never", .delay_head = test::forever});
    auto client = build_http_client(true);
    // The responses and the client are declared before the group, so they outlive it. The group
    // still holds a request at the end of the test, and its handlers write into `never`.
    HttpResponse later, fast, never;
    HttpGroup group;
    EXPECT_EQ(group.add(*client, HttpRequest{m_server.url("/later"), {}}, collect_response(later)),
              0u);
    EXPECT_EQ(group.add(*client, HttpRequest{m_server.url("/fast"), {}}, collect_response(fast)),
              1u);
    EXPECT_EQ(group.add(*client, HttpRequest{m_server.url("/never"), {}}, collect_response(never)),
              2u);
    // Ids follow the order of adding, 0, 1 and 2, while wait_next() returns requests in the order
    // they finish. The id is therefore the only link from a result to its request.
    EXPECT_EQ(group.pending(), 3u);

    auto first = group.wait_next(2s);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->id, 1u);
    ASSERT_TRUE(first->result);
    EXPECT_EQ(fast.body, "fast");

    auto second = group.wait_next(2s);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->id, 0u);
    EXPECT_EQ(later.body, "later");

    // The limit of a wait ends it before the request's own read rule would.
    auto none = group.wait_next(20ms);
    EXPECT_FALSE(none);
    // A wait that runs out returns nothing and leaves the request in the group, so it can be
    // waited for again.
    EXPECT_EQ(group.pending(), 1u);
    // Leaving the group abandons the silent request.
}

} // namespace
} // namespace tolvek
