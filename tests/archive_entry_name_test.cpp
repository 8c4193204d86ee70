/*
 * Checks how names from an archive are split into path components, or refused when they would lead
 * outside the target folder, and how folder entries are told by their last character.
 */
#include "install/archive_entry_name.h"

#include <gtest/gtest.h>

namespace tolvek {
namespace {

using Components = std::vector<std::string>;

TEST(SafeEntryComponents, ResolvesOrRefusesEachName) {
    struct Case {
        std::string name;
        std::optional<Components> expected;
    };
    // An empty list is a valid result: "a/.." ends at the target folder itself. In "a/../../b" the
    // second ".." climbs above it, so the name is refused although it goes down again. A single
    // letter before a colon counts as a drive, while "ab:" and "1:" do not. Names with a zero byte
    // are built with an explicit length, since a plain literal would end at that byte.
    const std::vector<Case> cases = {
        {"a.txt", Components{"a.txt"}},
        {"a/b/c.txt", Components{"a", "b", "c.txt"}},
        {"a\\b\\c.txt", Components{"a", "b", "c.txt"}},
        {"a/../b.txt", Components{"b.txt"}},
        {"a/./b//c/", Components{"a", "b", "c"}},
        {"a/b/../../c", Components{"c"}},
        {"config\\", Components{"config"}},
        {"a/..", Components{}},
        {".", Components{}},
        {"ab:c.txt", Components{"ab:c.txt"}},
        {"x:y.txt", std::nullopt},
        {"..a/b..", Components{"..a", "b.."}},
        {"../evil.txt", std::nullopt},
        {"..\\evil.txt", std::nullopt},
        {"a/../../b", std::nullopt},
        {"a\\..\\..\\b", std::nullopt},
        {"..", std::nullopt},
        {"/abs.txt", std::nullopt},
        {"\\abs.txt", std::nullopt},
        {"\\\\server\\share\\x.txt", std::nullopt},
        {"//server/share/x.txt", std::nullopt},
        {"C:\\x.txt", std::nullopt},
        {"c:x.txt", std::nullopt},
        {"Z:/x.txt", std::nullopt},
        // A bare drive names the drive's current folder.
        {"C:", std::nullopt},
        {"d:", std::nullopt},
        {"C:/", std::nullopt},
        {"1:", Components{"1:"}},
        {std::string("a\0b.txt", 7), std::nullopt},
        {std::string("ok/\0", 4), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(safe_entry_components(c.name), c.expected);
    }
}

TEST(IsFolderEntryName, EndsWithEitherSeparator) {
    EXPECT_TRUE(is_folder_entry_name("config/"));
    EXPECT_TRUE(is_folder_entry_name("config\\"));
    EXPECT_FALSE(is_folder_entry_name("config"));
    // The empty name has no last character and must simply give false.
    EXPECT_FALSE(is_folder_entry_name(""));
}

} // namespace
} // namespace tolvek
