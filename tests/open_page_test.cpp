#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/commands.h"
#include "home/manifest.h"
#include "platform/os_error.h"
#include "support/manifests.h"
#include "support/stand_in.h"
#include "support/temp_dir.h"

namespace tolvek {
namespace {

using test::ArgumentRecord;

class OpenPage : public test::TempDirTest {
protected:
    OpenPage()
        : m_path_value((dir() / "bin").string() + ":/usr/bin:/bin"),
          m_home("TOLVEK_HOME", dir().c_str()), m_path("PATH", m_path_value.c_str()) {
        test::write_recording_program(dir() / "bin" / "xdg-open", log());
    }
    std::filesystem::path log() const { return dir() / "xdg-open.log"; }

    // Keeps the order of the pairs and allows repeated ids, since the lookup takes the first
    // match. Each call replaces the stored list.
    void store_pages(const std::vector<std::pair<std::string, std::string>>& pages) {
        Manifest manifest = test::minimal_manifest();
        for (const auto& [id, page] : pages) {
            Addon addon;
            addon.id = id;
            addon.name = id;
            addon.page = page;
            manifest.addons.push_back(addon);
        }
        ASSERT_TRUE(save_manifest(dir(), manifest));
    }

private:
    std::string m_path_value;
    test::ScopedEnv m_home;
    test::ScopedEnv m_path;
};

TEST_F(OpenPage, WithoutAStoredListAsksToInstall) {
    Result<std::string> answer = open_page("a");
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().text, "Сначала установи сборку.");
}

TEST_F(OpenPage, OpensOnlyASecureAddressOfTheFirstAddOnWithTheId) {
    // The first "dup" has an empty page, and the lookup stops there instead of going on to the
    // second. The address with a space has to reach the program as one argument.
    store_pages({{"shaders", "https://example.org/shaders?a=1&b=two words"},
                 {"dup", ""},
                 {"dup", "https://example.org/second"},
                 {"plain", "http://example.org/"},
                 {"upper", "HTTPS://example.org/"},
                 {"mixed", "Https://example.org/"},
                 {"other", "file:///etc/passwd"},
                 {"option", "--help"},
                 {"prefix", "https://"},
                 {"short", "https:/"}});
    struct Case {
        std::string id;
        std::string opened; // empty: "У этого набора нет страницы."
    };
    const std::vector<Case> cases = {
        {"shaders", "https://example.org/shaders?a=1&b=two words"},
        {"dup", ""},
        {"plain", ""},
        {"upper", ""},
        {"mixed", ""},
        {"other", ""},
        {"option", ""},
        {"prefix", "https://"},
        {"short", ""},
        {"Shaders", ""},
        {"missing", ""},
    };
    std::vector<ArgumentRecord> expected;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        Result<std::string> answer = open_page(c.id);
        if (c.opened.empty()) {
            ASSERT_FALSE(answer);
            EXPECT_EQ(answer.error().text, "У этого набора нет страницы.");
        } else {
            EXPECT_EQ(answer, std::string("null"));
            expected.push_back({c.opened});
        }
        // Refused cases leave the expected records unchanged, so this also checks that they
        // started nothing.
        EXPECT_EQ(test::wait_for_argument_records(log(), expected.size()), expected);
    }
}

TEST_F(OpenPage, AHandlerThatCannotStartIsTheSystemsText) {
    store_pages({{"a", "https://example.org/"}});
    test::write_text(dir() / "bin" / "xdg-open", "#!/bin/sh\n");
    std::filesystem::permissions(dir() / "bin" / "xdg-open", std::filesystem::perms::owner_read);
    test::ScopedEnv path("PATH", (dir() / "bin").c_str());
    Result<std::string> answer = open_page("a");
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().text, system_error(ENOENT).text);
}

} // namespace
} // namespace tolvek
