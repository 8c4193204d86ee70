/*
 * Tests the server list ping from its smallest parts up to whole conversations over loopback. The
 * first tests feed bytes or text straight to the address splitter, the VarInt code, the request
 * builder and the readers of the answer and its JSON. The later ones let ping_server talk to
 * scripted servers that answer well, badly, slowly or not at all. Whatever goes wrong there, the
 * result must equal the default ServerStatus, and it must arrive within a time bound. Failures
 * that show in the bytes have to end early; silence may use up the whole limit of about five
 * seconds.
 */
#include "net/server_ping.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/ping_peer.h"
#include "support/sync.h"

namespace tolvek {
namespace {

using namespace std::chrono_literals;
using test::PingScript;
using test::ScriptedPingServer;
using test::status_answer;
using Clock = std::chrono::steady_clock;

// Bytes handed out by a stream one read at a time, at most `chunk` per read.
class StringStream final : public ByteStream {
public:
    explicit StringStream(std::string bytes, std::size_t chunk = 1 << 20)
        : m_bytes(std::move(bytes)), m_chunk(chunk) {}
    // Hands out the smallest of what was asked for, the chunk size and what is left. With a chunk
    // of 3 and 7 bytes left, reads of 10 return 3, 3, 1 and then 0, which marks the end of the
    // stream. Since n never exceeds what is left, the subtraction cannot wrap.
    Result<std::size_t> read(char* buffer, std::size_t size) override {
        // Counts calls, including those that return 0, so a test can see how greedily a reader
        // pulls bytes.
        ++reads;
        const std::size_t n = std::min({size, m_chunk, m_bytes.size() - m_at});
        std::memcpy(buffer, m_bytes.data() + m_at, n);
        m_at += n;
        return n;
    }
    std::size_t left() const { return m_bytes.size() - m_at; }
    std::size_t reads = 0;

private:
    std::string m_bytes;
    std::size_t m_chunk;
    std::size_t m_at = 0;
};

// Wraps write_varint so that the tests can join packet parts with +, wrong lengths included.
std::string varint(std::uint32_t value) {
    std::string out;
    write_varint(value, out);
    return out;
}

// Comparing with this checks every field, so a failed ping may not leave behind a name, a count or
// a ping time.
const ServerStatus offline{};

TEST(ServerAddress, SplitsAtTheLastColon) {
    struct Case {
        std::string server;
        ServerAddress expected;
    };
    // The text after the last colon is a port if it is digits with an optional plus sign and at
    // most 65535. Otherwise the port becomes 25565, but the host is still cut at that colon. "::1"
    // shows the effect: the host is ":" and the port 1. Brackets and spaces in the host are kept,
    // and a row of twenty digits must not overflow into a valid port.
    const std::vector<Case> cases = {
        {"play.example.org", {"play.example.org", 25565}},
        {"play.example.org:25570", {"play.example.org", 25570}},
        {"play.example.org:", {"play.example.org", 25565}},
        {"h:+25570", {"h", 25570}},
        {"h:+", {"h", 25565}},
        {"h:-1", {"h", 25565}},
        {"h:25a", {"h", 25565}},
        {"h:65535", {"h", 65535}},
        {"h:65536", {"h", 25565}},
        {"h:99999999999999999999", {"h", 25565}},
        {"h:0", {"h", 0}},
        {"h:00080", {"h", 80}},
        {"h: 80", {"h", 25565}},
        {"::1", {":", 1}},
        {"[::1]:25570", {"[::1]", 25570}},
        {"a:b:c:7", {"a:b:c", 7}},
        {" h :1", {" h ", 1}},
        {"", {"", 25565}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.server);
        EXPECT_EQ(split_server_address(c.server), c.expected);
    }
}

TEST(VarInt, RoundTripsAndRefusesTooLong) {
    struct Case {
        std::uint32_t value;
        std::string bytes;
        std::int32_t read;
    };
    // Each byte carries seven bits, lowest first, and its top bit says that another byte follows.
    // For 300 the low seven bits are 0x2c, sent as 0xac, and the remaining 2 is the last byte.
    // Reading gives a signed number, so 0xFFFFFFFF comes back as -1. Zero is built with
    // std::string(1, '\0') because a literal would end at its first zero byte.
    const std::vector<Case> cases = {
        {0, std::string(1, '\0'), 0},
        {1, "\x01", 1},
        {127, "\x7f", 127},
        {128, "\x80\x01", 128},
        {300, "\xac\x02", 300},
        {25565, "\xdd\xc7\x01", 25565},
        {2147483647, "\xff\xff\xff\xff\x07", 2147483647},
        {0xFFFFFFFF, "\xff\xff\xff\xff\x0f", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(varint(c.value), c.bytes);
        StringStream stream(c.bytes + "rest");
        Result<std::int32_t> read = read_varint(stream);
        ASSERT_TRUE(read);
        EXPECT_EQ(*read, c.read);
        EXPECT_EQ(stream.left(), 4u); // one byte per read, nothing beyond the number
        EXPECT_EQ(stream.reads, c.bytes.size());
    }
    // Bits beyond 32 of a fifth byte fall away.
    StringStream high("\x80\x80\x80\x80\x7f");
    // The fifth byte is shifted by 28, so only its low four bits fit: 0x7f leaves 0xF, which gives
    // 0xF0000000.
    EXPECT_EQ(read_varint(high), static_cast<std::int32_t>(0xF0000000));

    // The fifth byte still announces another one, which is refused without reading the sixth.
    StringStream six("\x80\x80\x80\x80\x80\x01");
    Result<std::int32_t> too_long = read_varint(six);
    ASSERT_FALSE(too_long);
    EXPECT_EQ(too_long.error().text, "bad varint");
    EXPECT_EQ(six.left(), 1u); // at most five bytes are read

    // Here the stream ends although the last byte promised more, which must be an error and not
    // the number so far.
    StringStream cut("\x80\x80");
    EXPECT_FALSE(read_varint(cut));
}

TEST(StatusRequest, IsTheHandshakeThenTheStatusRequest) {
    // The leading 8 counts the packet: id 0, protocol 5, host length 2, "ab", port 0x63dd with its
    // high byte first, and next state 1. Then 01 00 is the status request, a packet of length 1
    // with id 0. The literal is split after \x02 because the hex escape would otherwise swallow
    // the "a" and "b". The explicit 11 is needed because of the zero bytes inside.
    EXPECT_EQ(status_request({"ab", 25565}), std::string("\x08\x00\x05\x02"
                                                         "ab\x63\xdd\x01\x01\x00",
                                                         11));
    // A host of 200 bytes needs two bytes for its length, and so does the packet (207).
    const std::string host(200, 'h');
    const std::string request = status_request({host, 1});
    // 207 is 1 + 1 + 2 + 200 + 2 + 1 and is sent as cf 01; the host length 200 is sent as c8 01.
    EXPECT_EQ(request.substr(0, 6), std::string("\xcf\x01\x00\x05\xc8\x01", 6));
    EXPECT_EQ(request.substr(6, 200), host);
    EXPECT_EQ(request.substr(206), std::string("\x00\x01\x01\x01\x00", 5));
}

TEST(StatusAnswer, ReadsTheLengthsAndExactlyTheJson) {
    struct Case {
        std::string name;
        std::string bytes;
        std::optional<std::string> json; // nothing: the read fails
    };
    // An answer is the packet length L, a packet id, the JSON length N and the JSON. L only has to
    // lie in range: L = 1 passes with two bytes of JSON, and the id may be any VarInt of legal
    // length. N alone decides how much is read, and N = 0 gives an empty text.
    const std::vector<Case> cases = {
        {"plain", status_answer("{}"), "{}"},
        {"another packet id", status_answer("{}", 7), "{}"},
        {"L disagreeing with N", varint(1) + varint(0) + varint(2) + "{}", "{}"},
        {"bytes after the JSON stay unread", status_answer("{}") + "garbage", "{}"},
        {"empty JSON", varint(2) + varint(0) + varint(0), ""},
        {"L = 0", varint(0) + varint(0) + varint(2) + "{}", std::nullopt},
        {"L too large", varint(1'048'577) + varint(0) + varint(2) + "{}", std::nullopt},
        {"L negative", varint(0xFFFFFFFF) + varint(0) + varint(2) + "{}", std::nullopt},
        {"N = 1,048,577", varint(10) + varint(0) + varint(1'048'577) + "{}", std::nullopt},
        {"N negative", varint(10) + varint(0) + varint(0xFFFFFFFE) + "{}", std::nullopt},
        {"N more than sent", varint(10) + varint(0) + varint(100) + "{}", std::nullopt},
        {"six-byte packet id", varint(10) + "\x80\x80\x80\x80\x80\x01" + varint(2) + "{}",
         std::nullopt},
        {"nothing", "", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Three bytes per read make the JSON arrive in pieces, so the reader has to loop until it
        // has N bytes.
        StringStream stream(c.bytes, 3);
        Result<std::string> json = read_status_answer(stream);
        ASSERT_EQ(json.has_value(), c.json.has_value());
        if (c.json) {
            EXPECT_EQ(*json, *c.json);
        }
    }
    // No JSON follows at all, so "bad length" shows that N is refused before anything of that size
    // is read.
    StringStream huge(varint(10) + varint(0) + varint(1'048'577));
    EXPECT_EQ(read_status_answer(huge).error().text, "bad length");
}

TEST(StatusJson, TakesOnlyWhatFits) {
    // Builds a sample list of p1 to p20, with a comma before each entry but the first.
    std::string twenty = R"({"players":{"online":20,"max":100,"sample":[)";
    for (int i = 1; i <= 20; ++i)
        twenty += (i > 1 ? "," : "") + std::string(R"({"name":"p)") + std::to_string(i) + "\"}";
    twenty += "]}}";
    struct Case {
        std::string name;
        std::string json;
        std::optional<ServerStatus> expected; // nothing: not one JSON value
    };
    // Any single JSON value counts as an online server, even 42; fields that are missing or of the
    // wrong type stay 0 or empty. 3.0 is not taken as a count, while -2 is. 9223372036854775808 is
    // one more than a signed 64-bit number holds and becomes 0. Of twenty names the first twelve
    // are kept, although the count stays 20. An empty name is still a name. White space may follow
    // the value, but nothing else may.
    const std::vector<Case> cases = {
        {"empty object", "{}", ServerStatus{true, 0, 0, {}, "", 7}},
        {"bare number", "42", ServerStatus{true, 0, 0, {}, "", 7}},
        {"full answer",
         R"({"version":{"name":"GTNH 2.7","protocol":5},"players":{"online":2,"max":50,)"
         R"("sample":[{"name":"alice","id":"x"},{"name":"bob"}]},"description":"hi","favicon":"x"})",
         ServerStatus{true, 2, 50, {"alice", "bob"}, "GTNH 2.7", 7}},
        {"fractions and negatives", R"({"players":{"online":3.0,"max":-2}})",
         ServerStatus{true, 0, -2, {}, "", 7}},
        {"counts beyond 64 bits and of other types",
         R"({"players":{"online":9223372036854775808,"max":"5"}})",
         ServerStatus{true, 0, 0, {}, "", 7}},
        {"largest and smallest counts",
         R"({"players":{"online":9223372036854775807,"max":-9223372036854775808}})",
         ServerStatus{true, INT64_MAX, INT64_MIN, {}, "", 7}},
        {"twenty names", twenty,
         ServerStatus{true,
                      20,
                      100,
                      {"p1", "p2", "p3", "p4", "p5", "p6", "p7", "p8", "p9", "p10", "p11", "p12"},
                      "",
                      7}},
        {"entries without a text name do not count",
         R"({"players":{"sample":[1,{"name":5},{"id":"x"},"n",{"name":"a"},null,{"name":""}]}})",
         ServerStatus{true, 0, 0, {"a", ""}, "", 7}},
        {"members of things that are no objects", R"({"players":[1],"version":"1.7.10"})",
         ServerStatus{true, 0, 0, {}, "", 7}},
        {"sample not an array", R"({"players":{"sample":{"name":"a"}},"version":{"name":5}})",
         ServerStatus{true, 0, 0, {}, "", 7}},
        {"white space after", "{}\r\n\t ", ServerStatus{true, 0, 0, {}, "", 7}},
        {"another character after", "{}x", std::nullopt},
        {"two values", "{} {}", std::nullopt},
        {"garbage", "{not json", std::nullopt},
        {"empty", "", std::nullopt},
        {"invalid UTF-8", "{\"version\":{\"name\":\"\xff\"}}", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The 7 is the ping time passed in; it has to come back as the last field of each parsed
        // status.
        Result<ServerStatus> status = read_status_json(c.json, 7);
        ASSERT_EQ(status.has_value(), c.expected.has_value());
        if (c.expected) {
            EXPECT_EQ(*status, *c.expected);
        }
    }
}

TEST(StatusJson, NameFieldIsATextNameOnly) {
    struct Case {
        std::string json;
        std::optional<std::string> name;
    };
    // The result is empty rather than "" when there is no text name, so callers can tell the two
    // apart. An object inside an array is not searched.
    const std::vector<Case> cases = {
        {R"({"name":"steve","id":"1"})", "steve"}, {R"({"name":5})", std::nullopt},
        {R"({"id":"1"})", std::nullopt},           {R"("steve")", std::nullopt},
        {R"([{"name":"steve"}])", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        Result<json::Document> document = json::Document::parse(c.json);
        ASSERT_TRUE(document);
        EXPECT_EQ(json_name_field(document->root()), c.name);
    }
}

TEST(StatusJson, WritesTheAnswerInKeyOrder) {
    json::Writer out;
    // The negative count is written as it stands, and the quote inside a name must be escaped.
    write_server_status(out, ServerStatus{true, -2, 20, {"a", "b\"c"}, "GTNH", 12});
    EXPECT_EQ(out.text(), R"({"online":true,"players":-2,"max":20,"names":["a","b\"c"],)"
                          R"("version":"GTNH","ping_ms":12})");
    // The offline status still has all six keys, so whoever reads it need not handle missing ones.
    json::Writer off;
    write_server_status(off, ServerStatus{});
    EXPECT_EQ(off.text(),
              R"({"online":false,"players":0,"max":0,"names":[],"version":"","ping_ms":0})");
}

using Then = PingScript::Then;

// A server that reads the request, writes `reply` and then closes or holds the connection.
PingScript replying(std::string reply, Then then = Then::close) {
    PingScript script;
    script.reply = std::move(reply);
    script.then = then;
    return script;
}

// Accepts and never says a word.
PingScript silent() {
    PingScript script;
    // The request is left unread and the connection stays open, so the client sees neither an
    // answer nor an end.
    script.read_request = false;
    script.then = Then::hold;
    return script;
}

// Sends `reply` one byte every second.
PingScript trickling(std::string reply) {
    PingScript script = replying(std::move(reply));
    // Every byte is progress, so a limit that started again with each read would never strike;
    // only a limit on the whole ping ends this.
    script.byte_interval = 1s;
    return script;
}

std::string local(std::uint16_t port) {
    // A numeric address, so no name lookup takes part in the timings.
    return "127.0.0.1:" + std::to_string(port);
}

TEST(PingServer, AsksTheServerAtTheAddressAndReadsItsAnswer) {
    ScriptedPingServer server(
        replying(status_answer(R"({"version":{"name":"1.7.10"},"players":{"online":1,"max":5,)"
                               R"("sample":[{"name":"steve"}]}})")));
    const ServerStatus status = ping_server(local(server.port()));
    EXPECT_TRUE(status.online);
    EXPECT_EQ(status.players, 1);
    EXPECT_EQ(status.max, 5);
    EXPECT_EQ(status.names, std::vector<std::string>{"steve"});
    EXPECT_EQ(status.version, "1.7.10");
    EXPECT_LT(status.ping_ms, 5000u);
    // The handshake names the host text and the port as split, not the resolved address.
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0], status_request({"127.0.0.1", server.port()}));
}

TEST(PingServer, ResolvesAHostNameAndSendsItUnchanged) {
    ScriptedPingServer server(replying(status_answer(R"({"players":{"online":4}})")));
    // localhost may resolve to ::1 first, where nothing listens: the next address is tried.
    const ServerStatus status = ping_server("localhost:" + std::to_string(server.port()));
    EXPECT_TRUE(status.online);
    EXPECT_EQ(status.players, 4);
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0], status_request({"localhost", server.port()}));
}

// Every misbehaving server ends in the offline status within the limit, without a crash.
TEST(PingServer, HostileServersGiveTheOfflineStatusInTime) {
    struct Case {
        std::string name;
        PingScript script;
        bool online = false;
    };
    const std::string valid = status_answer(R"({"players":{"online":1}})");
    // Where the script holds the connection, the client gets no end of stream to help it and must
    // give up because of the bytes alone. The line feed case is the counterexample: white space
    // after the JSON is allowed, so that server is online.
    const std::vector<Case> cases = {
        {"close after the handshake", replying("")},
        {"six-byte VarInt", replying("\x80\x80\x80\x80\x80\x01", Then::hold)},
        {"L = 0", replying(varint(0) + varint(0) + varint(2) + "{}", Then::hold)},
        {"N = 1,048,577", replying(varint(8) + varint(0) + varint(1'048'577) + "{}", Then::hold)},
        {"negative N", replying(varint(8) + varint(0) + varint(0xFFFFFFFF), Then::hold)},
        {"length promising more than is sent, then closing",
         replying(varint(200) + varint(0) + varint(150) + "{\"players\":")},
        {"garbage JSON", replying(status_answer("{\"players\":{"), Then::hold)},
        {"JSON followed by other bytes", replying(status_answer("{} x"), Then::hold)},
        {"JSON followed by a line feed", replying(status_answer("{}\n"), Then::hold), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPingServer server(c.script);
        const auto start = Clock::now();
        const ServerStatus status = ping_server(local(server.port()));
        const auto took = Clock::now() - start;
        EXPECT_EQ(status.online, c.online);
        if (!c.online) {
            EXPECT_EQ(status, offline);
        }
        // None of these waits for the limit: each failure shows at once.
        EXPECT_LT(took, 4s);
    }
}

TEST(PingServer, ServersTooSlowRunIntoTheLimit) {
    struct Case {
        std::string name;
        PingScript script;
    };
    const std::vector<Case> cases = {
        {"silence after accept", silent()},
        {"one byte every second", trickling(status_answer(R"({"players":{"online":1}})"))},
        {"length promising more than is sent, then silence",
         replying(varint(200) + varint(0) + varint(150) + "{}", Then::hold)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPingServer server(c.script);
        const auto start = Clock::now();
        const ServerStatus status = ping_server(local(server.port()));
        const auto took = Clock::now() - start;
        EXPECT_EQ(status, offline);
        // The lower bound shows that the ping ended by its limit and not through some earlier
        // error; it lies 100 ms under five seconds to allow for timer slack.
        EXPECT_GE(took, 4900ms);
        EXPECT_LT(took, 8s); // the limit, with room for a loaded machine
    }
}

TEST(PingServer, NothingListeningOrNoHostIsOffline) {
    std::uint16_t port = 0;
    {
        // Lives only long enough to learn a port number; once the block closes it, nothing of this
        // test listens there.
        ScriptedPingServer closed(PingScript{});
        port = closed.port();
    }
    // Both "" and ":" split into an empty host with port 25565. Names under .invalid are reserved
    // and do not resolve.
    for (const std::string& server : {local(port), std::string(""), std::string(":"),
                                      std::string("no-such-host.invalid:25565")}) {
        SCOPED_TRACE(server);
        const auto start = Clock::now();
        EXPECT_EQ(ping_server(server), offline);
        EXPECT_LT(Clock::now() - start, 8s); // a resolver without a network may use the limit
    }
}

TEST(PingServer, AResolutionStillRunningIsAbandoned) {
    // The resolver blocks until the test lets it go; the ping must not wait for it.
    auto release = std::make_shared<test::Gate>();
    auto finished = std::make_shared<test::Gate>();
    PingOptions options;
    options.limit = 300ms;
    options.resolve = [release,
                       finished](const std::string&,
                                 std::uint16_t) -> Result<std::vector<platform::SocketAddress>> {
        release->wait();
        finished->open();
        return fail(ErrorKind::connection, "late");
    };
    const auto start = Clock::now();
    EXPECT_EQ(ping_server("slow.example:25565", options), offline);
    EXPECT_LT(Clock::now() - start, 3s);
    // Opened only after the ping has returned and been timed. Opened earlier, the resolver's own
    // "late" failure could also give the offline status, and the test would no longer show that
    // the ping left it behind.
    release->open();
    EXPECT_TRUE(finished->wait()); // it finishes on its own thread, its result dropped
}

TEST(PingServer, TheRealServerListPingServer) {
    // Skips instead of failing on a machine where this server cannot run.
    if (auto reason = test::NodePingServer::unavailable_reason())
        GTEST_SKIP() << *reason;
    test::NodePingServer server("GTNH 2.7.2", 3, 40, {"alice", "bob", "carol"});
    // Has to stop the test here, since a ping to port 0 would only report an offline server and
    // hide that the helper did not start.
    ASSERT_NE(server.port(), 0);
    const ServerStatus status = ping_server(local(server.port()));
    EXPECT_TRUE(status.online);
    EXPECT_EQ(status.players, 3);
    EXPECT_EQ(status.max, 40);
    EXPECT_EQ(status.names, (std::vector<std::string>{"alice", "bob", "carol"}));
    EXPECT_EQ(status.version, "GTNH 2.7.2");
}

} // namespace
} // namespace tolvek
