#include "net/download.h"

#include <pthread.h>

#include <fstream>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "core/failure.h"
#include "files/file_checksum.h"
#include "net/bad_hosts.h"
#include "net/timings.h"
#include "support/sha256.h"
#include "support/temp_dir.h"
#include "support/test_http_server.h"
#include "support/timings.h"

namespace tolvek {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::Reply;
using test::TestHttpServer;

using test::sha256_of;

// Bytes that differ from position to position, so that a misplaced byte changes the checksum.
std::string pattern(std::size_t length, unsigned seed = 1) {
    std::string out(length, '\0');
    std::uint32_t state = seed * 2654435761u + 1;
    // A plain pointer keeps this quick in unoptimised builds, where tests make tens of MiB.
    char* bytes = out.data();
    for (std::size_t i = 0; i < length; ++i) {
        state = state * 1664525u + 1013904223u;
        bytes[i] = static_cast<char>(state >> 24);
    }
    return out;
}

std::string upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}

class DownloadTest : public test::TempDirTest {
protected:
    void SetUp() override {
        clear_bad_hosts();
        fs::create_directories(tmp());
    }
    void TearDown() override { clear_bad_hosts(); }

    fs::path tmp() const { return dir() / "tmp"; }

    ProgressSink sink() {
        return [this](Progress progress) { m_reports.push_back(std::move(progress)); };
    }

    DownloadProgress progress(std::uint64_t total = 0) {
        return DownloadProgress{"mods/a.jar", sink(), 0, total};
    }

    Result<void> download(const std::vector<std::string>& urls, const fs::path& target,
                          std::string_view body, std::uint64_t size) {
        return download_from_mirrors(urls, target, sha256_of(body), size, progress(size));
    }

    ScopedFetchTimings m_timings{test::short_timings(400ms)};
    test::WithoutProxy m_without_proxy;
    TestHttpServer m_a;
    TestHttpServer m_b;
    std::vector<Progress> m_reports;
};

TEST_F(DownloadTest, FetchesOnceAndReusesTheVerifiedCopy) {
    std::string body = pattern(3 * 1024 * 1024 + 17);
    m_a.on("/f", Reply{.body = body});
    FileSource source{m_a.url("/f"), {}, {}, sha256_of(body), body.size()};

    auto path = fetch_file(dir(), source, "GTNH", sink());
    ASSERT_TRUE(path) << path.error().text;
    EXPECT_EQ(*path, tmp() / ("dl-" + sha256_of(body)));
    EXPECT_EQ(test::read_text(*path), body);
    EXPECT_FALSE(fs::exists(tmp() / ("part-" + sha256_of(body))));

    // Progress: at most once per 512 KiB written, and once at the listed size.
    ASSERT_FALSE(m_reports.empty());
    std::uint64_t previous = 0;
    for (const auto& report : m_reports) {
        EXPECT_EQ(report.stage, "download");
        EXPECT_EQ(report.text, "Скачиваю GTNH");
        EXPECT_EQ(report.total, body.size());
        if (report.done != body.size()) {
            EXPECT_GT(report.done - previous, 524'288u);
        }
        // Never more than one piece (at most the client's 512 KiB) after the threshold.
        EXPECT_LE(report.done - previous, 1'048'576u);
        previous = report.done;
    }
    EXPECT_EQ(m_reports.back().done, body.size());

    m_reports.clear();
    auto again = fetch_file(dir(), source, "GTNH", sink());
    ASSERT_TRUE(again) << again.error().text;
    EXPECT_EQ(*again, *path);
    EXPECT_EQ(m_a.request_count("/f"), 1u);
    EXPECT_TRUE(m_reports.empty());
}

// The total reported: the caller's when it gives one, else the answer's length plus the bytes
// held and not sent again, else 0; done counts the bytes held plus the caller's base.
TEST_F(DownloadTest, ProgressTotals) {
    std::string body = pattern(1000);
    struct Case {
        std::string name;
        std::size_t held;
        Reply reply;
        std::uint64_t caller_total;
        std::uint64_t total;
    };
    std::vector<Case> cases = {
        {"fresh, length stated", 0, Reply{.body = body}, 0, 1000},
        {"fresh, no length", 0, Reply{.body = body, .content_length = false}, 0, 0},
        {"resumed by 206, length of the rest", 100, Reply{.body = body, .honour_range = true}, 0,
         1000},
        {"resumed by 206, no length", 100,
         Reply{.status = 206,
               .body = body.substr(100),
               .content_length = false,
               .headers = {"Content-Range: bytes 100-999/1000"}},
         0, 0},
        {"resumed by 200, held bytes sent again", 100, Reply{.body = body}, 0, 1000},
        {"the caller's total", 100, Reply{.body = body, .honour_range = true}, 4321, 4321},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestHttpServer server;
        server.on("/f", c.reply);
        fs::path target = tmp() / "part-progress";
        if (c.held != 0)
            test::write_text(target, body.substr(0, c.held));
        m_reports.clear();
        DownloadProgress progress{"mods/a.jar", sink(), 7000, c.caller_total};
        auto result = download_from_mirrors({server.url("/f")}, target, sha256_of(body),
                                            body.size(), progress);
        ASSERT_TRUE(result) << result.error().text;
        ASSERT_EQ(m_reports.size(), 1u);
        EXPECT_EQ(m_reports[0], (Progress{"download", "Скачиваю mods/a.jar", 8000, c.total}));
        fs::remove(target);
    }
}

// Reports come once more than 512 KiB were written since the last; a resumed file counts from
// nothing, so its first piece already reports the bytes held.
TEST_F(DownloadTest, ProgressOfAResumedFile) {
    const std::size_t kib = 1024;
    std::string body = pattern(700 * kib);
    m_a.on("/f", Reply{.body = body,
                       .honour_range = true,
                       .trickle_bytes = 20 * kib,
                       .trickle_every = 20ms});
    fs::path target = tmp() / "part-x";
    test::write_text(target, body.substr(0, 600 * kib));
    auto result = download({m_a.url("/f")}, target, body, body.size());
    ASSERT_TRUE(result) << result.error().text;
    ASSERT_EQ(m_reports.size(), 2u);
    EXPECT_GT(m_reports[0].done, 600 * kib);
    EXPECT_LT(m_reports[0].done, body.size());
    EXPECT_EQ(m_reports[1].done, body.size());
}

TEST_F(DownloadTest, ReplacesADamagedFinishedCopy) {
    std::string body = pattern(1000);
    m_a.on("/f", Reply{.body = body});
    test::write_text(tmp() / ("dl-" + sha256_of(body)), "damaged");
    FileSource source{m_a.url("/f"), {}, {}, sha256_of(body), body.size()};
    auto path = fetch_file(dir(), source, "GTNH", sink());
    ASSERT_TRUE(path) << path.error().text;
    EXPECT_EQ(test::read_text(*path), body);
    EXPECT_EQ(m_a.request_count("/f"), 1u);
}

TEST_F(DownloadTest, UpperCaseChecksumNamesFilesInLowerCase) {
    std::string body = pattern(5000);
    m_a.on("/f", Reply{.body = body});
    FileSource source{m_a.url("/f"), {}, {}, upper(sha256_of(body)), body.size()};
    auto path = fetch_file(dir(), source, "GTNH", sink());
    ASSERT_TRUE(path) << path.error().text;
    EXPECT_EQ(path->filename(), "dl-" + sha256_of(body));
    EXPECT_EQ(test::read_text(*path), body);
}

TEST_F(DownloadTest, TargetAlreadyComplete) {
    std::string body = pattern(4096);
    m_a.on("/f", Reply{.body = body, .honour_range = true});
    fs::path target = tmp() / "part-x";

    // The right bytes: no request at all.
    test::write_text(target, body);
    ASSERT_TRUE(download({m_a.url("/f")}, target, body, body.size()));
    EXPECT_EQ(m_a.request_count("/f"), 0u);

    // Wrong bytes of the right length: deleted, and the same address tried from nothing.
    test::write_text(target, pattern(4096, 2));
    auto result = download({m_a.url("/f")}, target, body, body.size());
    ASSERT_TRUE(result) << result.error().text;
    EXPECT_EQ(test::read_text(target), body);
    auto seen = m_a.requests("/f");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].header("Range"), std::nullopt);
}

TEST_F(DownloadTest, TargetLongerThanListedStartsOver) {
    std::string body = pattern(4096);
    m_a.on("/f", Reply{.body = body, .honour_range = true});
    fs::path target = tmp() / "part-x";
    test::write_text(target, body + "extra");
    auto result = download({m_a.url("/f")}, target, body, body.size());
    ASSERT_TRUE(result) << result.error().text;
    EXPECT_EQ(test::read_text(target), body);
    EXPECT_EQ(m_a.requests("/f").at(0).header("Range"), std::nullopt);
}

TEST_F(DownloadTest, ResumesHeldBytes) {
    std::string body = pattern(300'000);
    struct Case {
        std::string name;
        Reply reply;
        std::size_t requests;
    };
    std::vector<Case> cases = {
        {"206 from the held length", Reply{.body = body, .honour_range = true}, 1},
        {"200 ignoring the range: the held bytes are skipped", Reply{.body = body}, 1},
        {"206 from another offset: dropped, then the whole file",
         Reply{.status = 206, .body = body, .headers = {"Content-Range: bytes 0-299999/300000"}},
         2},
        {"206 with an unreadable total",
         Reply{.status = 206,
               .body = body.substr(100'000),
               .headers = {"Content-Range: bytes 100000-299999/*"}},
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestHttpServer server;
        // The whole-file request after a dropped answer gets a plain 200.
        server.on_sequence("/f", {c.reply, Reply{.body = body}});
        fs::path target = tmp() / "part-resume";
        test::write_text(target, body.substr(0, 100'000));
        auto result = download({server.url("/f")}, target, body, body.size());
        ASSERT_TRUE(result) << result.error().text;
        EXPECT_EQ(test::read_text(target), body);
        auto seen = server.requests("/f");
        ASSERT_EQ(seen.size(), c.requests);
        EXPECT_EQ(seen[0].header("Range"), "bytes=100000-");
        if (c.requests == 2) {
            EXPECT_EQ(seen[1].header("Range"), std::nullopt);
        }
        fs::remove(target);
    }
}

// How the answer to a range request is read. 100 of 1,000 bytes are held; a dropped answer is
// followed by a request for the whole file, which gets the whole body.
TEST_F(DownloadTest, RangeAnswers) {
    std::string body = pattern(1000);
    const std::string held = body.substr(0, 100);
    const std::string wrong_size = "файл на сервере другого размера";
    // A 206 whose body ends at byte 500, with the given Content-Range.
    auto short_206 = [&](std::string range) {
        return Reply{.status = 206,
                     .body = body.substr(100, 400),
                     .content_length = false,
                     .headers = {"Content-Range: " + std::move(range)}};
    };
    struct Case {
        std::string name;
        Reply range_reply;
        // Empty: success with the whole body.
        std::string error;
        std::string left;
        std::size_t requests;
    };
    std::vector<Case> cases = {
        // The stated total confirms the listed size: a short body keeps its bytes.
        {"total as listed", short_206("bytes 100-999/1000"), "загрузка оборвалась",
         body.substr(0, 500), 1},
        {"total with a plus sign", short_206("bytes 100-999/+1000"), "загрузка оборвалась",
         body.substr(0, 500), 1},
        {"total after the last slash", short_206("bytes 100-999/x/1000"), "загрузка оборвалась",
         body.substr(0, 500), 1},
        // A total that does not read confirms nothing: a short body is cut back.
        {"unknown total", short_206("bytes 100-999/*"), wrong_size, held, 1},
        {"total with a trailing letter", short_206("bytes 100-999/1000x"), wrong_size, held, 1},
        {"total with a space", short_206("bytes 100-999/ 1000"), wrong_size, held, 1},
        {"total over 64 bits", short_206("bytes 100-999/18446744073709551616"), wrong_size, held,
         1},
        {"plus sign alone", short_206("bytes 100-999/+"), wrong_size, held, 1},
        {"no slash", short_206("bytes 100-999"), wrong_size, held, 1},
        // A total other than listed: the server holds another file; nothing is written.
        {"total other than listed", short_206("bytes 100-999/1001"), wrong_size, held, 1},
        {"largest total", short_206("bytes 100-999/18446744073709551615"), wrong_size, held, 1},
        // A body running past the listed size is cut back to the bytes held before it.
        {"body longer than listed",
         Reply{.status = 206,
               .body = body.substr(100) + "extra",
               .content_length = false,
               .headers = {"Content-Range: bytes 100-1004/1000"}},
         wrong_size, held, 1},
        // Not the range asked for, or not readable as text: dropped.
        {"another offset", short_206("bytes 10-999/1000"), "", body, 2},
        {"offset with more digits", short_206("bytes 1000-1999/2000"), "", body, 2},
        {"capital letter", short_206("Bytes 100-999/1000"), "", body, 2},
        {"byte outside printable ASCII", short_206("bytes 100-999/1000 \xC3\xA9"), "", body, 2},
        {"no Content-Range", Reply{.status = 206, .body = body.substr(100)}, "", body, 2},
        {"status 204", Reply{.status = 204, .body = ""}, "", body, 2},
        {"status 304", Reply{.status = 304, .body = ""}, "", body, 2},
        {"status 404", Reply{.status = 404, .body = "gone"}, "сервер ответил ошибкой 404", held, 1},
        {"status 503", Reply{.status = 503, .body = "busy"}, "сервер ответил ошибкой 503", held, 1},
        // 200 ignores the range: its first 100 bytes are dropped.
        {"status 200", Reply{.body = body}, "", body, 1},
        {"status 200 of another length", Reply{.body = body + "x"}, wrong_size, held, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestHttpServer server;
        server.on_sequence("/f", {c.range_reply, Reply{.body = body}});
        fs::path target = tmp() / "part-range";
        test::write_text(target, held);
        auto result = download({server.url("/f")}, target, body, body.size());
        if (c.error.empty()) {
            EXPECT_TRUE(result) << result.error().text;
        } else {
            ASSERT_FALSE(result);
            EXPECT_EQ(user_error_message(result.error()), c.error);
        }
        EXPECT_EQ(test::read_text(target), c.left);
        auto seen = server.requests("/f");
        ASSERT_EQ(seen.size(), c.requests);
        EXPECT_EQ(seen[0].header("Range"), "bytes=100-");
        if (c.requests == 2) {
            EXPECT_EQ(seen[1].header("Range"), std::nullopt);
        }
        fs::remove(target);
        clear_bad_hosts();
    }
}

TEST_F(DownloadTest, ResumedFileWithBadBytesIsFetchedAgainFromTheSameAddress) {
    std::string body = pattern(10'000);
    m_a.on("/f", Reply{.body = body, .honour_range = true});
    m_b.on("/f", Reply{.body = body});
    fs::path target = tmp() / "part-x";
    test::write_text(target, pattern(4000, 7));
    auto result = download({m_a.url("/f"), m_b.url("/f")}, target, body, body.size());
    ASSERT_TRUE(result) << result.error().text;
    EXPECT_EQ(test::read_text(target), body);
    auto seen = m_a.requests("/f");
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].header("Range"), "bytes=4000-");
    EXPECT_EQ(seen[1].header("Range"), std::nullopt);
    EXPECT_EQ(m_b.request_count("/f"), 0u);
}

TEST_F(DownloadTest, ChecksumMismatchFromNothingMovesOn) {
    std::string body = pattern(10'000);
    m_a.on("/f", Reply{.body = pattern(10'000, 9)});
    auto result = download({m_a.url("/f")}, tmp() / "part-x", body, body.size());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text,
              "файл скачался с ошибкой (контрольная сумма не совпала). Попробуй ещё раз");
    EXPECT_EQ(m_a.request_count("/f"), 1u);
    EXPECT_FALSE(fs::exists(tmp() / "part-x"));
    EXPECT_FALSE(is_bad_host(m_a.url("/f")));
}

TEST_F(DownloadTest, RangeNotSatisfiable) {
    std::string body = pattern(1000);
    fs::path target = tmp() / "part-x";
    m_a.on_sequence("/f", {Reply{.status = 416, .body = ""}, Reply{.body = body}});

    // With a listed size the server holds another file.
    test::write_text(target, body.substr(0, 10));
    auto sized = download({m_a.url("/f")}, target, body, body.size());
    ASSERT_FALSE(sized);
    EXPECT_EQ(sized.error(), WrongFile::error());
    EXPECT_EQ(user_error_message(sized.error()), "файл на сервере другого размера");
    EXPECT_FALSE(is_bad_host(m_a.url("/f")));

    // Without one, the whole file is asked for.
    TestHttpServer server;
    server.on_sequence("/f", {Reply{.status = 416, .body = ""}, Reply{.body = body}});
    auto unsized = download({server.url("/f")}, target, body, 0);
    ASSERT_TRUE(unsized) << unsized.error().text;
    EXPECT_EQ(test::read_text(target), body);
    EXPECT_EQ(server.request_count("/f"), 2u);
}

TEST_F(DownloadTest, RangeTotalOtherThanListedTriesTheNextAddress) {
    std::string body = pattern(200);
    m_a.on(
        "/f",
        Reply{.status = 206, .body = pattern(150), .headers = {"Content-Range: bytes 50-299/300"}});
    m_b.on("/f", Reply{.body = body, .honour_range = true});
    fs::path target = tmp() / "part-x";
    test::write_text(target, body.substr(0, 50));
    auto result = download({m_a.url("/f"), m_b.url("/f")}, target, body, body.size());
    ASSERT_TRUE(result) << result.error().text;
    EXPECT_EQ(test::read_text(target), body);
    EXPECT_EQ(m_a.request_count("/f"), 1u);
    EXPECT_EQ(m_b.requests("/f").at(0).header("Range"), "bytes=50-");
    EXPECT_FALSE(is_bad_host(m_a.url("/f")));
}

// Which outcome of the first address leads where: how often it is asked, whether its host is
// marked, and that the second address then delivers.
TEST_F(DownloadTest, OutcomesOfTheFirstAddress) {
    std::string body = pattern(20'000);
    struct Case {
        std::string name;
        std::vector<Reply> replies;
        std::size_t requests;
        bool marked;
    };
    std::vector<Case> cases = {
        {"status 404", {Reply{.status = 404, .body = "gone"}}, 1, false},
        {"status 503", {Reply{.status = 503, .body = "busy"}}, 1, false},
        {"no response head", {Reply{.body = body, .delay_head = test::forever}}, 1, true},
        {"stall in the body", {Reply{.body = body, .stall_after = 100}}, 1, true},
        {"stated length other than listed", {Reply{.body = body + "x"}}, 1, false},
        {"body longer than listed", {Reply{.body = body + "x", .content_length = false}}, 1, false},
        // Broken off early: one retry after the pause, then the host is marked.
        {"connection breaks", {Reply{.body = body, .close_after = 10}}, 2, true},
        {"too slow", {Reply{.body = body, .trickle_bytes = 200, .trickle_every = 40ms}}, 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clear_bad_hosts();
        TestHttpServer first;
        TestHttpServer second;
        first.on_sequence("/f", c.replies);
        second.on("/f", Reply{.body = body, .honour_range = true});
        fs::path target = tmp() / "part-outcome";
        auto result = download({first.url("/f"), second.url("/f")}, target, body, body.size());
        ASSERT_TRUE(result) << result.error().text;
        EXPECT_EQ(test::read_text(target), body);
        EXPECT_EQ(first.request_count("/f"), c.requests);
        EXPECT_EQ(is_bad_host(first.url("/f")), c.marked);
        EXPECT_FALSE(is_bad_host(second.url("/f")));
        fs::remove(target);
    }
}

TEST_F(DownloadTest, FailingHostsAreTriedLast) {
    std::string body = pattern(20'000);
    m_a.on("/slow", Reply{.body = body, .trickle_bytes = 500, .trickle_every = 40ms});
    m_b.on("/slow", Reply{.body = body, .honour_range = true});
    fs::path target = tmp() / "part-slow";
    auto result = download({m_a.url("/slow"), m_b.url("/slow")}, target, body, body.size());
    ASSERT_TRUE(result) << result.error().text;
    EXPECT_EQ(test::read_text(target), body);
    EXPECT_TRUE(is_bad_host(m_a.url("/slow")));
    // The second address continued from the bytes the slow one had delivered.
    EXPECT_NE(m_b.requests("/slow").at(0).header("Range"), std::nullopt);

    // A later file of the same job asks the good host first, the marked one not at all.
    std::string other = pattern(3000, 3);
    m_a.on("/next", Reply{.body = other});
    m_b.on("/next", Reply{.body = other});
    auto next = download({m_a.url("/next"), m_b.url("/next")}, tmp() / "part-next", other,
                         other.size());
    ASSERT_TRUE(next) << next.error().text;
    EXPECT_EQ(m_a.request_count("/next"), 0u);
    EXPECT_EQ(m_b.request_count("/next"), 1u);
}

// The slowness window counts every byte that arrives, the held bytes that a 200 sends again
// included: a fast server that ignores the range is not too slow while they are dropped.
TEST_F(DownloadTest, DroppedBytesCountTowardsTheSlownessWindow) {
    FetchTimings timings = test::short_timings(400ms);
    // 245,760 bytes per 100 ms is about 2.4 MB/s; the server sends about ten times that.
    timings.slowness_window = 100ms;
    ScopedFetchTimings window(timings);
    const std::size_t mib = 1024 * 1024;
    std::string body = pattern(6 * mib + mib / 2);
    m_a.on("/f", Reply{.body = body, .trickle_bytes = 64 * 1024, .trickle_every = 2ms});
    m_b.on("/f", Reply{.body = body, .honour_range = true});
    fs::path target = tmp() / "part-x";
    test::write_text(target, body.substr(0, 6 * mib));
    auto result = download({m_a.url("/f"), m_b.url("/f")}, target, body, body.size());
    ASSERT_TRUE(result) << result.error().text;
    EXPECT_EQ(test::read_text(target), body);
    EXPECT_EQ(m_a.request_count("/f"), 1u);
    EXPECT_EQ(m_b.request_count("/f"), 0u);
    EXPECT_FALSE(is_bad_host(m_a.url("/f")));
}

TEST_F(DownloadTest, TheLastAddressIsNeverTooSlow) {
    std::string body = pattern(2000);
    m_a.on("/f", Reply{.body = body, .trickle_bytes = 200, .trickle_every = 50ms});
    auto result = download({m_a.url("/f")}, tmp() / "part-x", body, body.size());
    ASSERT_TRUE(result) << result.error().text;
    EXPECT_EQ(m_a.request_count("/f"), 1u);
    EXPECT_FALSE(is_bad_host(m_a.url("/f")));
}

TEST_F(DownloadTest, AnAddressStillDeliveringIsAskedAgainAtOnce) {
    std::string body = pattern(3 * 1024 * 1024);
    const std::size_t mib = 1024 * 1024;
    struct Case {
        std::string name;
        Reply first_reply;
        std::size_t requests;
    };
    std::vector<Case> cases = {
        {"broke off after 1.5 MiB", Reply{.body = body, .close_after = mib + mib / 2}, 3},
        {"slowed down after 1.5 MiB",
         Reply{.body = body,
               .trickle_bytes = 100,
               .trickle_every = 40ms,
               .trickle_from = mib + mib / 2},
         3},
        // More than a million bytes but less than 1 MiB is an ordinary break: it takes the pause.
        {"broke off after 1,040,000 bytes", Reply{.body = body, .close_after = 1'040'000}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestHttpServer first;
        TestHttpServer second;
        // Then a break without bytes, which takes the one pause, and another, which ends the
        // address: had the 1 MiB rule used the pause, the address would end one request earlier.
        first.on_sequence("/f", {c.first_reply, Reply{.body = body, .close_after = 0},
                                 Reply{.body = body, .close_after = 0}});
        second.on("/f", Reply{.body = body, .honour_range = true});
        fs::path target = tmp() / "part-big";
        auto result = download({first.url("/f"), second.url("/f")}, target, body, body.size());
        ASSERT_TRUE(result) << result.error().text;
        EXPECT_EQ(test::read_text(target), body);
        auto seen = first.requests("/f");
        ASSERT_EQ(seen.size(), c.requests);
        EXPECT_NE(seen[1].header("Range"), std::nullopt);
        EXPECT_TRUE(is_bad_host(first.url("/f")));
        EXPECT_NE(second.requests("/f").at(0).header("Range"), std::nullopt);
        fs::remove(target);
        clear_bad_hosts();
    }
}

// Received bytes are written in blocks: a break leaves every byte received in the target, the
// part of a block not yet written included, and the next request resumes from the last of them.
TEST_F(DownloadTest, ABreakKeepsEveryByteReceived) {
    std::string body = pattern(600'000);
    for (std::size_t received : {std::size_t{1}, std::size_t{300'001}, std::size_t{524'288}}) {
        SCOPED_TRACE(received);
        TestHttpServer server;
        server.on_sequence("/f", {Reply{.body = body, .close_after = received},
                                  Reply{.body = body, .honour_range = true}});
        fs::path target = tmp() / "part-break";
        auto result = download({server.url("/f")}, target, body, body.size());
        ASSERT_TRUE(result) << result.error().text;
        EXPECT_EQ(test::read_text(target), body);
        auto seen = server.requests("/f");
        ASSERT_EQ(seen.size(), 2u);
        EXPECT_EQ(seen[1].header("Range"), "bytes=" + std::to_string(received) + "-");
        fs::remove(target);
        clear_bad_hosts();
    }
}

// An address that keeps delivering 1 MiB and breaking off is asked 30 times, then left without
// marking its host; the next address continues from what the 30 attempts brought.
TEST_F(DownloadTest, ThirtyAttemptsPerAddress) {
    const std::size_t mib = 1024 * 1024;
    std::string body = pattern(30 * mib + 1000);
    m_a.on("/f", Reply{.body = body, .honour_range = true, .close_after = mib});
    m_b.on("/f", Reply{.body = body, .honour_range = true});
    fs::path target = tmp() / "part-x";
    auto result = download({m_a.url("/f"), m_b.url("/f")}, target, body, body.size());
    ASSERT_TRUE(result) << result.error().text;
    EXPECT_EQ(test::read_text(target), body);
    EXPECT_EQ(m_a.request_count("/f"), 30u);
    EXPECT_FALSE(is_bad_host(m_a.url("/f")));
    auto seen = m_b.requests("/f");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].header("Range"), "bytes=" + std::to_string(30 * mib) + "-");
}

TEST_F(DownloadTest, ConnectionRefusedIsRetriedOnceThenMarked) {
    std::string body = pattern(1000);
    m_b.on("/f", Reply{.body = body});
    std::string refused = test::refused_url("/f");
    auto started = std::chrono::steady_clock::now();
    auto result = download({refused, m_b.url("/f")}, tmp() / "part-x", body, body.size());
    ASSERT_TRUE(result) << result.error().text;
    EXPECT_GE(std::chrono::steady_clock::now() - started, test::short_timings(400ms).retry_pause);
    EXPECT_TRUE(is_bad_host(refused));
    EXPECT_EQ(m_b.request_count("/f"), 1u);
}

// The target is opened only once the body begins: a request that fails before leaves no file.
TEST_F(DownloadTest, NoFileBeforeTheBody) {
    FetchTimings timings = test::short_timings(400ms);
    timings.read = 100ms;
    ScopedFetchTimings quick(timings);
    std::string body = pattern(1000);
    struct Case {
        std::string name;
        std::string url;
        std::string message;
    };
    m_a.on("/silent", Reply{.body = body, .delay_head = test::forever});
    m_a.on("/busy", Reply{.status = 503, .body = "busy"});
    m_a.on("/bad-request", Reply{.status = 400, .body = "bad"});
    m_a.on("/other-size", Reply{.body = body + "x"});
    std::vector<Case> cases = {
        {"no response head", m_a.url("/silent"),
         "сервер не отвечает или провайдер обрывает загрузку"},
        {"status 503", m_a.url("/busy"), "сервер ответил ошибкой 503"},
        {"status 400", m_a.url("/bad-request"), "сервер ответил ошибкой 400"},
        {"stated length other than listed", m_a.url("/other-size"),
         "файл на сервере другого размера"},
        {"refused", test::refused_url("/f"), "нет связи, проверь интернет"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path target = tmp() / "part-none";
        auto result = download({c.url}, target, body, body.size());
        ASSERT_FALSE(result);
        EXPECT_EQ(user_error_message(result.error()), c.message);
        EXPECT_FALSE(fs::exists(target));
    }
}

TEST_F(DownloadTest, BodyEndingShort) {
    std::string body = pattern(10'000);
    fs::path target = tmp() / "part-x";

    // The server confirmed the listed size: the bytes stay for the next attempt.
    test::write_text(target, body.substr(0, 1000));
    m_a.on("/confirmed", Reply{.status = 206,
                               .body = body.substr(1000, 4000),
                               .content_length = false,
                               .headers = {"Content-Range: bytes 1000-9999/10000"}});
    auto confirmed = download({m_a.url("/confirmed")}, target, body, body.size());
    ASSERT_FALSE(confirmed);
    EXPECT_EQ(confirmed.error().text, "загрузка оборвалась");
    EXPECT_EQ(test::read_text(target), body.substr(0, 5000));
    EXPECT_TRUE(is_bad_host(m_a.url("/confirmed")));

    // No size stated: the target goes back to its length before the attempt.
    clear_bad_hosts();
    m_b.on("/unstated", Reply{.body = body.substr(0, 7000), .content_length = false});
    auto unstated = download({m_b.url("/unstated")}, target, body, body.size());
    ASSERT_FALSE(unstated);
    EXPECT_EQ(unstated.error(), WrongFile::error());
    EXPECT_EQ(test::read_text(target), body.substr(0, 5000));
    EXPECT_FALSE(is_bad_host(m_b.url("/unstated")));
}

TEST_F(DownloadTest, StatusOnEveryAddressCarriesTheLabel) {
    std::string body = pattern(1000);
    FileSource source{
        m_a.url("/gtnh.zip"), {m_b.url("/gtnh.zip")}, {}, sha256_of(body), body.size()};
    auto result = fetch_file(dir(), source, "GTNH", sink());
    ASSERT_FALSE(result);
    EXPECT_EQ(failure_text(result.error()), "GTNH: сервер ответил ошибкой 404");
    // The status itself stays for whoever decides by it.
    EXPECT_EQ(result.error().kind, ErrorKind::http_status);
    EXPECT_EQ(result.error().code, 404);
    EXPECT_EQ(m_a.request_count("/gtnh.zip"), 1u);
    EXPECT_EQ(m_b.request_count("/gtnh.zip"), 1u);
    EXPECT_FALSE(is_bad_host(m_a.url("/")));
    EXPECT_FALSE(is_bad_host(m_b.url("/")));
}

// Failures of the preparations come back as they are; failures of the download carry the label.
TEST_F(DownloadTest, WhereTheLabelGoes) {
    std::string body = pattern(1000);
    m_a.on("/f", Reply{.body = body});
    std::string sha = sha256_of(body);
    FileSource good{m_a.url("/f"), {}, {}, sha, body.size()};
    struct Case {
        std::string name;
        std::function<void(const fs::path& home)> prepare;
        FileSource source;
        std::string text;
    };
    std::vector<Case> cases = {
        {"source with a bad checksum", [](const fs::path&) {},
         FileSource{m_a.url("/f"), {}, {}, "abc", 3}, "в списке файлов неверная контрольная сумма"},
        {"tmp folder cannot be made",
         [](const fs::path& home) { test::write_text(home / "tmp", ""); }, good,
         "Not a directory (os error 20)"},
        {"finished copy cannot be read",
         [&](const fs::path& home) { fs::create_directories(home / "tmp" / ("dl-" + sha)); }, good,
         "Is a directory (os error 21)"},
        {"download target cannot be written",
         [&](const fs::path& home) { fs::create_directories(home / "tmp" / ("part-" + sha)); },
         good, "GTNH: Is a directory (os error 21)"},
        {"network failure", [](const fs::path&) {},
         FileSource{m_a.url("/missing"), {}, {}, sha, body.size()},
         "GTNH: сервер ответил ошибкой 404"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir home;
        c.prepare(home.path());
        auto result = fetch_file(home.path(), c.source, "GTNH", sink());
        ASSERT_FALSE(result);
        EXPECT_EQ(failure_text(result.error()), c.text);
        EXPECT_EQ(user_error_message(result.error()), c.text);
    }
}

TEST_F(DownloadTest, FileSystemFailureStopsAtOnce) {
    std::string body = pattern(1000);
    m_a.on("/f", Reply{.body = body});
    m_b.on("/f", Reply{.body = body});
    struct Case {
        std::string name;
        fs::path target;
        std::string message;
    };
    test::write_text(dir() / "not-a-folder", "x");
    std::vector<Case> cases = {
        {"target folder cannot be written", dir() / "not-a-folder" / "part-x",
         "Not a directory (os error 20)"},
        {"disk full", "/dev/full", "на диске не хватает места (нужно около 3 ГБ)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = download({m_a.url("/f"), m_b.url("/f")}, c.target, body, body.size());
        ASSERT_FALSE(result);
        EXPECT_TRUE(is_system_failure(result.error()));
        EXPECT_EQ(user_error_message(result.error()), c.message);
        EXPECT_EQ(m_b.request_count("/f"), 0u);
        EXPECT_FALSE(is_bad_host(m_a.url("/f")));
    }
}

// The checksum test of a finished attempt must give what hashing the file on disk gives, even
// when something else changed the file while it was being written.
TEST_F(DownloadTest, ChecksumIsOfTheFileOnDisk) {
    std::string body = pattern(200'000);
    fs::path target = tmp() / "part-x";
    struct Case {
        std::string name;
        // What happens to the target right after the last bytes were written.
        std::function<void()> meddle;
        bool ok;
    };
    std::vector<Case> cases = {
        {"bytes appended after the last write",
         [&] { std::ofstream(target, std::ios::binary | std::ios::app) << "junk"; }, false},
        {"a wrong byte mended in place",
         [&] {
             std::fstream file(target, std::ios::binary | std::ios::in | std::ios::out);
             file.seekp(0);
             file.put(body[0]);
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestHttpServer server;
        std::string sent = body;
        if (c.ok)
            sent[0] = static_cast<char>(~sent[0]);
        server.on("/f", Reply{.body = sent});
        bool meddled = false;
        DownloadProgress progress{"mods/a.jar",
                                  [&](const Progress& report) {
                                      if (report.done == body.size() && !meddled) {
                                          meddled = true;
                                          // Give the hasher time to read what was written.
                                          std::this_thread::sleep_for(20ms);
                                          c.meddle();
                                      }
                                  },
                                  0, body.size()};
        auto result = download_from_mirrors({server.url("/f")}, target, sha256_of(body),
                                            body.size(), progress);
        ASSERT_TRUE(meddled);
        if (c.ok) {
            ASSERT_TRUE(result) << result.error().text;
            EXPECT_EQ(test::read_text(target), body);
        } else {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().text,
                      "файл скачался с ошибкой (контрольная сумма не совпала). Попробуй ещё раз");
            EXPECT_FALSE(fs::exists(target));
        }
        fs::remove(target);
    }
}

// No thread can be started (the default stack is larger than any address space): the download
// still completes, verified by hashing the file afterwards.
TEST_F(DownloadTest, CompletesWhenNoThreadCanBeStarted) {
    GTEST_FLAG_SET(death_test_style, "fast");
    std::string body = pattern(100'000);
    m_a.on("/f", Reply{.body = body});
    fs::path target = tmp() / "part-x";
    EXPECT_EXIT(
        {
            pthread_attr_t attr;
            pthread_attr_init(&attr);
            pthread_attr_setstacksize(&attr, std::size_t{1} << 50);
            pthread_setattr_default_np(&attr);
            auto result = download({m_a.url("/f")}, target, body, body.size());
            std::_Exit(result && test::read_text(target) == body ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

std::size_t entry_count(const fs::path& folder) {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder))
        ++count;
    return count;
}

// The folder's entry count once it is at most `at_most`, or as it stands after `limit`: a thread
// already joined is still listed for a moment while the system ends it, whereas a leaked thread
// or descriptor stays.
std::size_t entry_count_settled(const fs::path& folder, std::size_t at_most,
                                std::chrono::milliseconds limit = 5s) {
    const auto give_up = std::chrono::steady_clock::now() + limit;
    for (;;) {
        std::size_t count = entry_count(folder);
        if (count <= at_most || std::chrono::steady_clock::now() >= give_up)
            return count;
        std::this_thread::sleep_for(5ms);
    }
}

// Every way an attempt can fail closes its files and ends its hashing thread.
TEST_F(DownloadTest, FailuresLeaveNoDescriptorOrThreadBehind) {
    FetchTimings timings = test::short_timings(400ms);
    timings.read = 100ms;
    ScopedFetchTimings quick(timings);
    std::string body = pattern(300'000);
    std::string sha = sha256_of(body);
    fs::path target = tmp() / "part-x";
    auto run = [&](const std::vector<Reply>& replies, std::size_t held, const fs::path& to) {
        TestHttpServer server;
        server.on_sequence("/f", replies);
        if (held != 0)
            test::write_text(to, body.substr(0, held));
        auto result = download_from_mirrors({server.url("/f")}, to, sha, body.size(), progress());
        fs::remove(target);
        return result;
    };
    // Libraries' one-time set-up is not a leak.
    ASSERT_TRUE(run({Reply{.body = body}}, 0, target));
    std::size_t descriptors = entry_count("/proc/self/fd");
    std::size_t threads = entry_count("/proc/self/task");

    struct Case {
        std::string name;
        std::vector<Reply> replies;
        std::size_t held;
        fs::path target;
    };
    std::vector<Case> cases = {
        {"stall in the body", {Reply{.body = body, .stall_after = 100'000}}, 0, target},
        {"connection breaks", {Reply{.body = body, .close_after = 100'000}}, 0, target},
        {"body longer than listed",
         {Reply{.body = body + "x", .content_length = false}},
         0,
         target},
        {"body ending short",
         {Reply{.body = body.substr(0, 1000), .content_length = false}},
         0,
         target},
        {"range total other than listed",
         {Reply{.status = 206, .body = body, .headers = {"Content-Range: bytes 10-9/1"}}},
         10,
         target},
        {"checksum mismatch", {Reply{.body = pattern(300'000, 2)}}, 0, target},
        {"disk full", {Reply{.body = body}}, 0, "/dev/full"},
        {"target is a folder", {Reply{.body = body}}, 0, tmp()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(run(c.replies, c.held, c.target));
        EXPECT_EQ(entry_count_settled("/proc/self/fd", descriptors), descriptors);
        // Idle workers of other tests may end meanwhile; none may be added.
        EXPECT_LE(entry_count_settled("/proc/self/task", threads), threads);
    }
}

TEST_F(DownloadTest, NoAddress) {
    auto result = download({}, tmp() / "part-x", "x", 1);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text, "нет адреса для скачивания");
}

// One session's client and hashing thread serve downloads one after another: fresh, resumed,
// failed mid-way and retried, and checked against bad bytes.
TEST_F(DownloadTest, OneSessionServesDownloadsOneAfterAnother) {
    std::vector<std::string> bodies = {pattern(300'000, 1), pattern(300'000, 2),
                                       pattern(300'000, 3), pattern(300'000, 4)};
    m_a.on("/0", Reply{.body = bodies[0]});
    m_a.on("/1", Reply{.body = bodies[1], .honour_range = true});
    test::write_text(tmp() / ("part-" + sha256_of(bodies[1])), bodies[1].substr(0, 100'000));
    m_a.on_sequence("/2",
                    {Reply{.body = bodies[2], .close_after = 150'000}, Reply{.body = bodies[2]}});
    m_a.on("/3", Reply{.body = pattern(300'000, 5)});
    m_b.on("/3", Reply{.body = bodies[3]});
    std::vector<FileSource> sources = {
        {m_a.url("/0"), {}, {}, sha256_of(bodies[0]), 300'000},
        {m_a.url("/1"), {}, {}, sha256_of(bodies[1]), 300'000},
        {m_a.url("/2"), {}, {}, sha256_of(bodies[2]), 300'000},
        {m_a.url("/3"), {m_b.url("/3")}, {}, sha256_of(bodies[3]), 300'000},
    };
    DownloadSession session;
    for (std::size_t i = 0; i < sources.size(); ++i) {
        SCOPED_TRACE(i);
        auto path = fetch_file(session, dir(), sources[i], "mods/a.jar", sink());
        ASSERT_TRUE(path) << path.error().text;
        EXPECT_EQ(test::read_text(*path), bodies[i]);
    }
    EXPECT_EQ(m_a.request_count("/2"), 2u);
    EXPECT_EQ(m_b.request_count("/3"), 1u);
}

class PartsTest : public DownloadTest {
protected:
    // A file of three parts, each served at its own path of m_a.
    void SetUp() override {
        DownloadTest::SetUp();
        m_whole = pattern(30'000);
        for (int i = 0; i < 3; ++i) {
            std::string bytes = m_whole.substr(static_cast<std::size_t>(i) * 10'000, 10'000);
            std::string path = "/part" + std::to_string(i);
            m_a.on(path, Reply{.body = bytes, .honour_range = true});
            m_source.parts.push_back(Part{{m_a.url(path)}, upper(sha256_of(bytes)), 10'000});
        }
        m_source.sha256 = sha256_of(m_whole);
        m_source.size = m_whole.size();
    }

    fs::path whole_part() const { return tmp() / ("part-" + m_source.sha256); }

    std::string m_whole;
    FileSource m_source;
};

TEST_F(PartsTest, JoinsThePartsWhenTheFileHasNoAddress) {
    auto path = fetch_file(dir(), m_source, "Java", sink());
    ASSERT_TRUE(path) << path.error().text;
    EXPECT_EQ(test::read_text(*path), m_whole);
    // The pieces were joined and deleted: only the finished file is left.
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(tmp()))
        left.push_back(entry.path().filename());
    EXPECT_EQ(left, std::vector<std::string>{"dl-" + m_source.sha256});
    EXPECT_EQ(m_a.request_count("/part0"), 1u);
    // Progress of a piece counts the bytes already joined.
    ASSERT_FALSE(m_reports.empty());
    EXPECT_EQ(m_reports.back().done, m_whole.size());
    EXPECT_EQ(m_reports.back().total, m_whole.size());
}

TEST_F(PartsTest, KeepsCompletePartsByLengthAndReusesPieces) {
    // Two whole parts and half of the third from an earlier run; the third's piece is complete.
    test::write_text(whole_part(), m_whole.substr(0, 25'000));
    std::string third = m_whole.substr(20'000);
    test::write_text(tmp() / ("piece-" + sha256_of(third)), third);
    auto path = fetch_file(dir(), m_source, "Java", sink());
    ASSERT_TRUE(path) << path.error().text;
    EXPECT_EQ(test::read_text(*path), m_whole);
    EXPECT_EQ(m_a.request_count("/part0"), 0u);
    EXPECT_EQ(m_a.request_count("/part1"), 0u);
    EXPECT_EQ(m_a.request_count("/part2"), 0u);
    EXPECT_FALSE(fs::exists(tmp() / ("piece-" + sha256_of(third))));
}

TEST_F(PartsTest, SecondPassAfterKeptPartsWereBad) {
    // The kept parts are trusted by length; they hold other bytes, so the joined file fails and
    // the second pass fetches every part.
    test::write_text(whole_part(), pattern(25'000, 5));
    auto path = fetch_file(dir(), m_source, "Java", sink());
    ASSERT_TRUE(path) << path.error().text;
    EXPECT_EQ(test::read_text(*path), m_whole);
    EXPECT_EQ(m_a.request_count("/part0"), 1u);
    EXPECT_EQ(m_a.request_count("/part1"), 1u);
    EXPECT_EQ(m_a.request_count("/part2"), 2u);
}

TEST_F(PartsTest, JoinedFileFailingTwice) {
    m_source.sha256 = sha256_of("something else");
    test::write_text(whole_part(), pattern(25'000, 5));
    auto path = fetch_file(dir(), m_source, "Java", sink());
    ASSERT_FALSE(path);
    EXPECT_EQ(failure_text(path.error()),
              "Java: файл собрался с ошибкой (контрольная сумма не совпала)");
    EXPECT_FALSE(fs::exists(whole_part()));
}

TEST_F(PartsTest, NoSecondPassWithoutKeptParts) {
    m_source.sha256 = sha256_of("something else");
    auto path = fetch_file(dir(), m_source, "Java", sink());
    ASSERT_FALSE(path);
    EXPECT_EQ(failure_text(path.error()),
              "Java: файл собрался с ошибкой (контрольная сумма не совпала)");
    EXPECT_EQ(m_a.request_count("/part0"), 1u);
    EXPECT_EQ(m_a.request_count("/part1"), 1u);
    EXPECT_EQ(m_a.request_count("/part2"), 1u);
    EXPECT_FALSE(fs::exists(whole_part()));
}

TEST_F(PartsTest, PartFailureCarriesTheLabel) {
    m_a.on("/part1", Reply{.status = 500, .body = "oops"});
    auto path = fetch_file(dir(), m_source, "Java", sink());
    ASSERT_FALSE(path);
    EXPECT_EQ(failure_text(path.error()), "Java: сервер ответил ошибкой 500");
    EXPECT_EQ(m_a.request_count("/part2"), 0u);
}

TEST(AddressOrder, FailingHostsLast) {
    std::set<std::string> hosts = {"bad.example"};
    EXPECT_TRUE(
        url_host_in_set_last_is_less(hosts, "https://good.example/a", "https://BAD.example/a"));
    EXPECT_FALSE(
        url_host_in_set_last_is_less(hosts, "https://bad.example/a", "https://good.example/a"));
    EXPECT_FALSE(
        url_host_in_set_last_is_less(hosts, "https://good.example/a", "https://other.example/a"));
    EXPECT_FALSE(
        url_host_in_set_last_is_less(hosts, "https://bad.example/a", "https://bad.example/b"));
}

} // namespace
} // namespace tolvek
