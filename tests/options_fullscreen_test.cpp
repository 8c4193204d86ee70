/*
 * Checks how the choice between fullscreen and window gets into options.txt. with_fullscreen_line
 * turns one text into another, so its cases need no disk. write_fullscreen_line takes the game
 * folder and does the same to the file in it, with a temporary folder as the game folder. When it
 * answers false, whatever stood at options.txt has to be as it was, with no options.txt.tmp beside
 * it.
 */
#include "install/options_fullscreen.h"

#include <functional>

#include <string>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "install/options_resource_packs.h"
#include "support/temp_dir.h"

namespace tolvek {
namespace {

using test::read_text;
using test::write_text;

TEST(FullscreenLine, ReplacesEveryFullscreenLineAndEndsEachLine) {
    struct Case {
        std::string name;
        std::string text;
        Fullscreen fullscreen;
        std::string expected;
    };
    // Old fullscreen lines are dropped and one new line goes to the end, so a, fullscreen:false, b
    // becomes a, b, fullscreen:true. A line counts when it starts with exactly "fullscreen:". A
    // leading blank, a capital F or a missing colon keeps it, while an empty value is still
    // replaced.
    const std::vector<Case> cases = {
        {"one line among others", "a\nfullscreen:false\nb\n", Fullscreen::on,
         "a\nb\nfullscreen:true\n"},
        {"two lines with carriage returns", "a\r\nfullscreen:true\r\nb\r\nfullscreen:x\r\n",
         Fullscreen::off, "a\nb\nfullscreen:false\n"},
        {"empty file", "", Fullscreen::off, "fullscreen:false\n"},
        {"look-alikes stay", " fullscreen:true\nFullscreen:true\nfullscreen\nfullscreen:\n",
         Fullscreen::on, " fullscreen:true\nFullscreen:true\nfullscreen\nfullscreen:true\n"},
        {"last line without a line feed", "lang:ru_RU", Fullscreen::on,
         "lang:ru_RU\nfullscreen:true\n"},
        {"empty lines are lines", "\n\na\n", Fullscreen::on, "\n\na\nfullscreen:true\n"},
        {"a lone carriage return stays", "a\rb\n", Fullscreen::on, "a\rb\nfullscreen:true\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(with_fullscreen_line(c.text, c.fullscreen), c.expected);
    }
}

class FullscreenFile : public test::TempDirTest {
protected:
    std::filesystem::path options() const { return dir() / "options.txt"; }
};

TEST_F(FullscreenFile, RewritesAnExistingFileAndCreatesAMissingOne) {
    // There is no options.txt yet, so the new file starts with a lang line. The file written next
    // keeps its own lang and gets no second one.
    ASSERT_TRUE(write_fullscreen_line(dir(), Fullscreen::on));
    EXPECT_EQ(read_text(options()), "lang:ru_RU\nfullscreen:true\n");
    write_text(options(), "lang:en_US\r\nfullscreen:true\r\nguiScale:2");
    ASSERT_TRUE(write_fullscreen_line(dir(), Fullscreen::off));
    EXPECT_EQ(read_text(options()), "lang:en_US\nguiScale:2\nfullscreen:false\n");
    EXPECT_FALSE(std::filesystem::exists(dir() / "options.txt.tmp"));
}

TEST_F(FullscreenFile, LeavesAFileItCannotUseAsItIs) {
    struct Case {
        std::string name;
        std::function<void()> make;
        std::string before; // what options.txt holds before and after; "" for no file
    };
    // The byte e9 followed by a line feed is not valid UTF-8. The fullscreen line is there to show
    // that a usable line does not save the file.
    const std::string latin1 = "lang:fr_FR\nname:caf\xe9\nfullscreen:true\n";
    const std::vector<Case> cases = {
        {"not UTF-8", [&] { write_text(options(), latin1); }, latin1},
        {"too large",
         [&] { write_text(options(), std::string(k_max_options_file_bytes + 1, 'a')); },
         std::string(k_max_options_file_bytes + 1, 'a')},
        {"a folder", [&] { std::filesystem::create_directory(options()); }, ""},
        {"a FIFO without a writer", [&] { ::mkfifo(options().c_str(), 0644); }, ""},
        {"made read-only by the player",
         [&] {
             write_text(options(), "fullscreen:false\n");
             std::filesystem::permissions(
                 options(), std::filesystem::perms::owner_read | std::filesystem::perms::group_read,
                 std::filesystem::perm_options::replace);
         },
         "fullscreen:false\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears away the folder, FIFO or read-only file of the case before, which the next make()
        // could not write over.
        std::filesystem::remove_all(options());
        c.make();
        EXPECT_FALSE(write_fullscreen_line(dir(), Fullscreen::on));
        // The folder and the FIFO have no text to compare, and reading the FIFO would wait for a
        // writer.
        if (!c.before.empty()) {
            EXPECT_EQ(read_text(options()), c.before);
        }
        EXPECT_FALSE(std::filesystem::exists(dir() / "options.txt.tmp"));
    }
}

TEST_F(FullscreenFile, AMissingGameFolderFails) {
    // A missing game folder is a failure and is not created on the way.
    EXPECT_FALSE(write_fullscreen_line(dir() / "no-such-folder", Fullscreen::on));
    EXPECT_FALSE(std::filesystem::exists(dir() / "no-such-folder"));
}

} // namespace
} // namespace tolvek
