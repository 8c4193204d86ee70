/*
 * Runs the manifest download against local HTTP servers with shortened timings. The first tests
 * fetch one address and check the error kind and whether the host gets marked as bad. The next
 * ones give fetch_newest_manifest several addresses with staggered delays and check which answer
 * wins, or which failure is reported. The last group runs refresh_list, which stores a fetched
 * list only over an older cached one. Bad-host marks outlive a single fetch, so the fixture and
 * the case loops clear them.
 */
#include "net/newest_manifest.h"

#include <gtest/gtest.h>

#include "commands/commands.h"
#include "core/failure.h"
#include "core/utf8.h"
#include "install/busy_lock.h"
#include "net/bad_hosts.h"
#include "net/manifest_fetch.h"
#include "net/timings.h"
#include "platform/platform.h"
#include "support/temp_dir.h"
#include "support/test_http_server.h"
#include "support/timings.h"

namespace tolvek {
namespace {

using namespace std::chrono_literals;
using test::Reply;
using test::ScopedEnv;

// The server text doubles as a label: tests with several lists read it back to tell whose answer
// won. The three downloads are filled in through pointers, with a digest of 64 characters, the
// length of a SHA-256 in hex.
Manifest list(std::uint64_t revision, std::string server = "play.example.org") {
    Manifest m;
    m.revision = revision;
    m.server = std::move(server);
    for (Download* d : {&m.prism, &m.java, &m.base}) {
        d->version = "1";
        d->source.url = "https://cdn.example.org/a.zip";
        d->source.sha256 = std::string(64, 'a');
    }
    return m;
}

std::string text_of(const Manifest& m) {
    json::Writer out;
    write_manifest(out, m);
    return out.take();
}

// The delay holds back the response head, so it sets the moment at which this answer can arrive
// relative to the others.
Reply serve(const Manifest& m, std::chrono::milliseconds delay = 0ms) {
    Reply reply;
    reply.body = text_of(m);
    reply.delay_head = delay;
    return reply;
}

Reply with_status(int status, std::chrono::milliseconds delay = 0ms) {
    Reply reply;
    reply.status = status;
    reply.delay_head = delay;
    return reply;
}

Reply with_body(std::string body, std::chrono::milliseconds delay = 0ms) {
    Reply reply;
    reply.body = std::move(body);
    reply.delay_head = delay;
    return reply;
}

class ManifestFetchTest : public test::TempDirTest {
protected:
    // The marks are not part of the fixture. Left uncleared, a mark from one test would decide the
    // is_bad_host checks of the next.
    ManifestFetchTest() { clear_bad_hosts(); }
    ~ManifestFetchTest() override { clear_bad_hosts(); }
    // Members are destroyed in reverse order, so the server goes first, while the short timings
    // and the proxy setting are still in force.
    ScopedFetchTimings m_timings{test::short_timings(2000ms)};
    test::WithoutProxy m_without_proxy;
    test::TestHttpServer m_server;
};

TEST_F(ManifestFetchTest, OneAddressFailuresAndTheirMarks) {
    m_server.on("/ok.json", serve(list(5)));
    Reply gz = serve(list(6));
    gz.gzip = true;
    m_server.on("/gz.json", gz);
    m_server.on("/broken.json", with_body("{\"revision\": 1,"));
    // This list is well-formed JSON, and its one extra file entry reuses a valid source, so only
    // the path "saves/x" can be the reason for refusal.
    Manifest bad_path = list(7);
    bad_path.files.push_back(FileEntry{"saves/x", bad_path.prism.source});
    m_server.on("/bad-path.json", serve(bad_path));

    EXPECT_EQ(fetch_manifest(m_server.url("/ok.json"))->revision, 5U);
    EXPECT_EQ(fetch_manifest(m_server.url("/gz.json"))->revision, 6U);
    EXPECT_EQ(m_server.requests("/gz.json").at(0).header("Accept-Encoding"), "gzip");

    auto missing = fetch_manifest(m_server.url("/missing.json"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, ErrorKind::http_status);
    EXPECT_EQ(missing.error().code, 404);
    // A 404 proves that the host answers, so it stays unmarked. Asking with "/" instead of the
    // fetched address works because marks belong to the host, not to one page.
    EXPECT_FALSE(is_bad_host(m_server.url("/")));

    EXPECT_EQ(fetch_manifest(m_server.url("/broken.json")).error().kind, ErrorKind::json);
    EXPECT_EQ(fetch_manifest(m_server.url("/bad-path.json")).error().text,
              "Недопустимый путь в списке файлов: saves/x");
    EXPECT_FALSE(is_bad_host(m_server.url("/")));

    // Nothing accepts a connection at this address, so the failure comes before any HTTP answer,
    // and that does mark the host.
    const std::string nobody = test::refused_url("/m.json");
    auto refused = fetch_manifest(nobody);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, ErrorKind::connection);
    EXPECT_TRUE(is_bad_host(nobody));
}

TEST_F(ManifestFetchTest, OnlyTransferFailuresMarkTheHost) {
    FetchTimings timings = test::short_timings(2000ms);
    // Nested over the fixture's timings, this shorter read limit lets the replies that stall or
    // never start run into their timeout quickly.
    timings.read = 200ms;
    ScopedFetchTimings quick(timings);
    // Longer than the 100 bytes after which some replies stall or close, so those replies always
    // end inside the body.
    const std::string body(5000, 'x');
    struct Case {
        std::string name;
        Reply reply;
        ErrorKind kind;
        bool marked;
    };
    // A rejected status outranks whatever happens to its body: a 503 that stalls after 100 bytes
    // is http_status and leaves no mark, while the same stall under the default status is a
    // timeout and marks the host. A complete answer with the wrong content, such as "[]", leaves
    // no mark either.
    const Case cases[] = {
        {"rejected status", with_status(404), ErrorKind::http_status, false},
        {"rejected status whose body stalls",
         Reply{.status = 503, .body = body, .stall_after = 100}, ErrorKind::http_status, false},
        {"rejected status whose body breaks off",
         Reply{.status = 500, .body = body, .close_after = 100}, ErrorKind::http_status, false},
        {"no response head", with_status(200, test::forever), ErrorKind::timeout, true},
        {"body stalls", Reply{.body = body, .stall_after = 100}, ErrorKind::timeout, true},
        {"body breaks off", Reply{.body = body, .close_after = 100}, ErrorKind::connection, true},
        {"body fails to decode", Reply{.body = body, .headers = {"Content-Encoding: gzip"}},
         ErrorKind::connection, true},
        {"not a list", with_body("[]"), ErrorKind::json, false},
    };
    int run = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases share one server and so one host. Without this, the mark left by "body fails
        // to decode" would still be there for "not a list", which expects none.
        clear_bad_hosts();
        std::string url = m_server.url("/marks" + std::to_string(++run) + ".json");
        // The server registers paths, not full addresses, so the part from "/marks" on is cut out
        // of the URL, for example "/marks1.json".
        m_server.on(url.substr(url.find("/marks")), c.reply);
        auto fetched = fetch_manifest(url);
        ASSERT_FALSE(fetched);
        EXPECT_EQ(fetched.error().kind, c.kind) << fetched.error().text;
        EXPECT_EQ(is_bad_host(url), c.marked);
    }
}

// An answer past the limit, as stated, as sent or as decoded, fails the transfer and marks the
// host; the player reads that the list is too large, not that the connection is lost.
TEST_F(ManifestFetchTest, AnswerPastTheLimitFailsTheTransfer) {
    // White space: read whole, it would still be no list.
    const std::string too_large(max_manifest_answer_bytes + 1, ' ');
    // The compressed body goes out as it is, so only the limit on decoded bytes can catch it. That
    // is why this case has an error kind of its own.
    const std::string bomb = test::gzip_bytes(too_large);
    const std::string stated = std::to_string(max_manifest_answer_bytes + 1);
    struct Case {
        std::string name;
        Reply reply;
        ErrorKind kind;
        std::string text;
        std::string shown;
    };
    // The first case sends just two bytes, so the stated length alone must cause the refusal. The
    // second states no length, so the bytes have to be counted as they arrive. The bodies follow
    // max_manifest_answer_bytes but the texts spell out 67108864 (64 MiB), so changing the
    // constant means changing these texts as well.
    const Case cases[] = {
        {"stated length past the limit",
         Reply{.body = "{}", .content_length = false, .headers = {"Content-Length: " + stated}},
         ErrorKind::too_large, "answer larger than 67108864 bytes",
         "список файлов слишком большой"},
        {"endless body", Reply{.body = too_large, .content_length = false}, ErrorKind::too_large,
         "answer larger than 67108864 bytes", "список файлов слишком большой"},
        {"gzip bomb", Reply{.body = bomb, .headers = {"Content-Encoding: gzip"}},
         ErrorKind::decoded_too_large, "answer decodes to more than 67108864 bytes",
         "список файлов слишком большой после распаковки"},
    };
    int run = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clear_bad_hosts();
        const std::string path = "/large" + std::to_string(++run) + ".json";
        m_server.on(path, c.reply);
        auto fetched = fetch_manifest(m_server.url(path));
        ASSERT_FALSE(fetched);
        EXPECT_EQ(fetched.error().kind, c.kind);
        // The error text carries the address in parentheses, while the message shown to the player
        // leaves it out.
        EXPECT_EQ(fetched.error().text, c.text + " (" + m_server.url(path) + ")");
        EXPECT_EQ(user_error_message(fetched.error()), c.shown);
        EXPECT_TRUE(is_bad_host(m_server.url(path)));
    }
}

TEST_F(ManifestFetchTest, InvalidUtf8IsReplacedNotRefused) {
    Manifest m = list(3);
    // The "@@" marks a spot in the title. The bad byte replaces it only after the list has been
    // written out, so it reaches the fetch raw instead of passing through the JSON writer.
    m.news.push_back(News{"1 мая", "@@", ""});
    std::string body = text_of(m);
    body.replace(body.find("@@"), 2, "a\xFF");
    m_server.on("/m.json", with_body(body));
    auto fetched = fetch_manifest(m_server.url("/m.json"));
    ASSERT_TRUE(fetched) << fetched.error().text;
    // EF BF BD is U+FFFD, the replacement character, in UTF-8. The valid "a" before the bad byte
    // survives.
    EXPECT_EQ(fetched->news.at(0).title, "a\xEF\xBF\xBD");
}

TEST(ToUtf8Lossy, ReplacesEachMaximalInvalidPart) {
    const std::string r = "\xEF\xBF\xBD";
    struct Case {
        std::string bytes;
        std::string text;
    };
    // The literal after \xFF is split because "b" is a hex digit and would otherwise be read as
    // part of the escape. The string with a zero byte needs its explicit length of 3, or it would
    // end after "a".
    const Case cases[] = {
        {"plain ж and \xF0\x9F\x98\x80", "plain ж and \xF0\x9F\x98\x80"},
        {std::string("a\0b", 3), std::string("a\0b", 3)},
        {"a\xFF"
         "b",
         "a" + r + "b"},
        {"\xE2\x82"
         "x",
         r + "x"},                           // a sequence cut short is one replacement
        {"\xF0\x9F\x98", r},                 // also at the very end
        {"\xC0\xAF", r + r},                 // an overlong form: each byte
        {"\xED\xA0\x80", r + r + r},         // an encoded surrogate: each byte
        {"\xF4\x90\x80\x80", r + r + r + r}, // beyond U+10FFFF: each byte
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(to_utf8_lossy(c.bytes), c.text);
    }
}

// Before a list has arrived, a long wait runs; once one is there, each further wait is short. The
// delays of the cases are chosen to fall clearly inside or outside these waits, so changing the
// short test timings can change the winners.
TEST_F(ManifestFetchTest, NewestOfTheAnswersInTimeWins) {
    struct Case {
        std::string name;
        std::vector<Reply> replies;
        std::string winner;  // server text of the winner, or
        std::string failure; // the failure text
    };
    // In the four-address case the answers come about 150 ms apart: list 100 at once, a failure at
    // 150, the older list 50 at 300 and list 200 at 450. Each of them, even the failure and the
    // older list, restarts the short wait, so "d" is still in time. With equal revisions the order
    // of arrival decides, not the order of addresses: "b" comes at once and beats "a", which is
    // listed first but comes 100 ms later.
    const Case cases[] = {
        {"newer later answer within the short wait",
         {serve(list(100, "a")), serve(list(200, "b"), 120ms)},
         "b",
         ""},
        {"newer answer after the short wait is abandoned",
         {serve(list(100, "a")), serve(list(200, "b"), 900ms)},
         "a",
         ""},
        {"equal revisions: first to arrive",
         {serve(list(100, "a"), 100ms), serve(list(100, "b"))},
         "b",
         ""},
        {"older later answer keeps the best",
         {serve(list(100, "a")), serve(list(50, "b"), 50ms)},
         "a",
         ""},
        {"failure after a list is dropped",
         {serve(list(100, "a")), with_status(500, 50ms)},
         "a",
         ""},
        {"the last failure is the answer",
         {with_status(500), with_body("not json", 100ms)},
         "",
         "json"},
        {"nothing in the first wait", {with_status(200, test::forever)}, "", "нет адреса списка"},
        // Every wait has its own limit, counted from the answer before it.
        {"each answer after a list starts a new short wait",
         {serve(list(100, "a")), with_status(500, 150ms), serve(list(50, "c"), 300ms),
          serve(list(200, "d"), 450ms)},
         "d",
         ""},
        {"a failure keeps the long wait",
         {with_status(500), serve(list(100, "b"), 350ms)},
         "b",
         ""},
        {"the long wait starts afresh at each failure",
         {with_status(500), with_status(503, 300ms), serve(list(100, "c"), 600ms)},
         "c",
         ""},
    };
    int run = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ++run;
        std::vector<std::string> urls;
        for (std::size_t i = 0; i < c.replies.size(); ++i) {
            // Run and index make each path unique, so a case never gets a reply registered for
            // another one, even if an abandoned request is still open.
            std::string path = "/" + std::to_string(run) + "-" + std::to_string(i) + ".json";
            m_server.on(path, c.replies[i]);
            urls.push_back(m_server.url(path));
        }
        auto newest = fetch_newest_manifest(dir(), urls);
        if (!c.winner.empty()) {
            ASSERT_TRUE(newest) << newest.error().text;
            EXPECT_EQ(newest->server, c.winner);
        } else {
            ASSERT_FALSE(newest);
            // Here "json" is a marker for the error kind, so the parser's wording is not pinned.
            // Other failures are compared by their full text.
            if (c.failure == "json") {
                EXPECT_EQ(newest.error().kind, ErrorKind::json);
            } else {
                EXPECT_EQ(newest.error().text, c.failure);
            }
        }
    }
}

// An empty list of addresses gives the same text as addresses that all stay silent through the
// first wait.
TEST_F(ManifestFetchTest, NoAddressAtAll) {
    EXPECT_EQ(fetch_newest_manifest(dir(), {}).error().text, "нет адреса списка");
}

TEST_F(ManifestFetchTest, CachedRevisionIsTheFloorUnlessFarAhead) {
    // Revisions are compared with Unix time in seconds, so the clock is read once and all cases
    // are built from the same moment.
    const std::uint64_t now = platform::unix_time_seconds();
    struct Case {
        std::uint64_t cached;
        std::uint64_t fetched;
        bool accepted;
    };
    // An equal revision is accepted, only a lower one is refused. A cached revision of now + 86400
    // is at most a day ahead and still counts, so a list at now is refused. At now + 86460 the
    // cached one is no longer a floor, and even revision 5 passes.
    const Case cases[] = {
        {100, 99, false},
        {100, 100, true},
        {now + 86'400, now, false},
        // More than a day ahead (with room for the clock to tick during the test).
        {now + 86'400 + 60, 5, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cached);
        ASSERT_TRUE(save_manifest(dir(), list(c.cached)));
        m_server.on("/m.json", serve(list(c.fetched)));
        auto newest = fetch_newest_manifest(dir(), {m_server.url("/m.json")});
        EXPECT_EQ(newest.has_value(), c.accepted);
        if (!c.accepted) {
            EXPECT_EQ(newest.error().text, "на сервере обновлений старый список");
        }
    }
}

TEST_F(ManifestFetchTest, WithoutAListTheLastOutcomeDecides) {
    ASSERT_TRUE(save_manifest(dir(), list(100)));
    m_server.on("/old-first.json", serve(list(50)));
    m_server.on("/fails-later.json", with_status(500, 100ms));
    // Revision 50 arrives first and is refused against the cached 100; the 500 comes 100 ms later
    // and is what gets reported. The second half swaps the order, and then the old list is the
    // answer.
    auto failure_last = fetch_newest_manifest(
        dir(), {m_server.url("/old-first.json"), m_server.url("/fails-later.json")});
    ASSERT_FALSE(failure_last);
    EXPECT_EQ(failure_last.error().kind, ErrorKind::http_status);
    EXPECT_EQ(failure_last.error().code, 500);

    m_server.on("/fails-first.json", with_status(500));
    m_server.on("/old-later.json", serve(list(50), 100ms));
    auto old_last = fetch_newest_manifest(
        dir(), {m_server.url("/fails-first.json"), m_server.url("/old-later.json")});
    ASSERT_FALSE(old_last);
    EXPECT_EQ(old_last.error(), (Error{ErrorKind::text, "на сервере обновлений старый список", 0}));
}

TEST_F(ManifestFetchTest, AbandonedFetchesMarkNothing) {
    test::TestHttpServer silent;
    silent.on("/m.json", with_status(200, test::forever));
    m_server.on("/m.json", serve(list(7, "answered")));

    // The silent fetch is dropped here because the other server's list wins. Below it is dropped
    // because the wait itself runs out. Neither counts as a transfer failure, unlike a lone fetch
    // that reaches its own timeout and marks the host.
    auto newest = fetch_newest_manifest(dir(), {silent.url("/m.json"), m_server.url("/m.json")});
    ASSERT_TRUE(newest) << newest.error().text;
    EXPECT_EQ(newest->server, "answered");
    EXPECT_FALSE(is_bad_host(silent.url("/m.json")));

    auto nothing = fetch_newest_manifest(dir(), {silent.url("/m.json")});
    ASSERT_FALSE(nothing);
    EXPECT_EQ(nothing.error().text, "нет адреса списка");
    EXPECT_FALSE(is_bad_host(silent.url("/m.json")));
}

// The base part, with its running server, is built before these members, so the server's address
// is known when TOLVEK_MANIFEST is set. Both variables must be in place before refresh_list is
// called.
class RefreshListTest : public ManifestFetchTest {
protected:
    ScopedEnv m_home{"TOLVEK_HOME", dir().c_str()};
    ScopedEnv m_list{"TOLVEK_MANIFEST", m_server.url("/m.json").c_str()};
};

// The server offers a valid list, so "false" comes from the missing cached one. The request count
// shows that the decision is made before any network use.
TEST_F(RefreshListTest, WithoutACachedListNothingIsAsked) {
    m_server.on("/m.json", serve(list(10)));
    EXPECT_EQ(refresh_list(), "false");
    EXPECT_EQ(m_server.request_count("/m.json"), 0U);
    EXPECT_FALSE(std::filesystem::exists(dir() / "manifest.json"));
}

TEST_F(RefreshListTest, StoresOnlyAStrictlyNewerList) {
    ASSERT_TRUE(save_manifest(dir(), list(10, "old")));
    // The failing hosts belong to the installing jobs: refreshing leaves them as they are.
    mark_bad_host("https://failing.example/x");
    // The fetch itself accepts an equal revision, but storing needs a higher one. Only the server
    // text tells the two lists with revision 10 apart.
    m_server.on("/m.json", serve(list(10, "same")));
    EXPECT_EQ(refresh_list(), "false");
    EXPECT_EQ(load_cached_manifest(dir())->server, "old");

    m_server.on("/m.json", serve(list(11, "new")));
    EXPECT_EQ(refresh_list(), "true");
    EXPECT_EQ(load_cached_manifest(dir())->server, "new");
    // Storing the new list keeps the replaced one as the backup.
    EXPECT_EQ(read_manifest(dir() / "manifest.json.bak")->server, "old");
    // A different path on the same host, which is enough because marks are kept by host.
    EXPECT_TRUE(is_bad_host("https://failing.example/y"));

    // A failed fetch gives the same "false" as an unchanged list, and the stored list stays.
    m_server.on("/m.json", with_status(503));
    EXPECT_EQ(refresh_list(), "false");
    EXPECT_EQ(load_cached_manifest(dir())->server, "new");
}

TEST_F(RefreshListTest, GivesWayWhileAJobHoldsTheBusyLock) {
    ASSERT_TRUE(save_manifest(dir(), list(10, "old")));
    m_server.on("/m.json", serve(list(20, "new")));
    {
        // The lock lasts as long as this object. The inner block ends it, and without that the
        // last refresh would give way as well.
        auto busy = try_begin_download();
        ASSERT_TRUE(busy);
        EXPECT_EQ(refresh_list(), "false");
        EXPECT_EQ(load_cached_manifest(dir())->server, "old");
    }
    EXPECT_EQ(refresh_list(), "true");
}

} // namespace
} // namespace tolvek
