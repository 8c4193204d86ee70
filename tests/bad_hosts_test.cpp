/*
 * Checks the key under which a failing download host is remembered, and the shared set of such
 * hosts. Addresses with the same key are marked and looked up as one.
 */
#include "net/bad_hosts.h"

#include <gtest/gtest.h>

namespace tolvek {
namespace {

TEST(UrlHost, TakesTheThirdPieceLowerCased) {
    struct Case {
        std::string url;
        std::string host;
    };
    std::vector<Case> cases = {
        {"https://Mirror.EXAMPLE.org:8443/Files/A.jar", "mirror.example.org:8443"},
        {"https://User:Pw@Host.example/x", "user:pw@host.example"},
        {"https://host.example", "host.example"},
        {"http://127.0.0.1:8080/", "127.0.0.1:8080"},
        {"HOST.Example/x", "host.example/x"},
        {"NoSlashes", "noslashes"},
        {"https:///path", ""},
        // Full Unicode lower-casing, not ASCII only: a sigma at a word's end takes the final
        // form, and a dotted capital I becomes two code points.
        {"https://ΟΔΟΣ:8080/a", "οδος:8080"},
        {"https://ΟΔΟΣ.Example/a", "οδοσ.example"},
        {"https://İ.example/a", "i\u0307.example"},
        {"https://ÄÖÜ.example/a", "äöü.example"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(url_host(c.url), c.host);
    }
}

TEST(BadHosts, MarksByHostKeyAndClears) {
    // The set outlives a single test, so it is emptied before and after.
    clear_bad_hosts();
    EXPECT_FALSE(is_bad_host("https://a.example/x"));
    mark_bad_host("https://A.example/x.jar");
    mark_bad_host("https://a.EXAMPLE/other/y.jar");
    EXPECT_TRUE(is_bad_host("https://a.example/z"));
    EXPECT_FALSE(is_bad_host("https://a.example:444/z"));
    std::size_t count = 0;
    with_bad_hosts([&](const std::set<std::string>& hosts) { count = hosts.size(); });
    // Both marks fall on "a.example", whatever their case and path.
    EXPECT_EQ(count, 1u);
    clear_bad_hosts();
    EXPECT_FALSE(is_bad_host("https://a.example/z"));
}

} // namespace
} // namespace tolvek
