/*
 * Checks which folder open_folder hands to xdg-open, and what it answers when there is nothing to
 * open or no program to start. The fixture puts a recording program first on PATH, and the tests
 * read its log to see the arguments it got.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/commands.h"
#include "home/home.h"
#include "platform/os_error.h"
#include "support/stand_in.h"
#include "support/temp_dir.h"

namespace tolvek {
namespace {

using test::ArgumentRecord;

// A home folder of its own and a stand-in xdg-open first on PATH.
class OpenFolder : public test::TempDirTest {
protected:
    OpenFolder()
        : m_path_value((dir() / "bin").string() + ":/usr/bin:/bin"),
          m_home("TOLVEK_HOME", home().c_str()), m_path("PATH", m_path_value.c_str()) {
        test::write_recording_program(dir() / "bin" / "xdg-open", log());
    }
    // Only the path is made up here. The folder does not exist until a test creates it, which the
    // test without an instance relies on.
    std::filesystem::path home() const { return dir() / "home"; }
    std::filesystem::path log() const { return dir() / "xdg-open.log"; }

private:
    // Must stay declared before m_path, whose initialiser reads this string.
    std::string m_path_value;
    test::ScopedEnv m_home;
    test::ScopedEnv m_path;
};

TEST_F(OpenFolder, OpensTheFolderOfTheKindOrTheGameFolder) {
    const auto game = minecraft_dir(home());
    std::filesystem::create_directories(game / "logs");
    std::filesystem::create_directories(dir() / "pictures");
    std::filesystem::create_directory_symlink(dir() / "pictures", game / "screenshots");
    test::write_text(game / "saves", "a file, not a folder");
    struct Case {
        std::string kind;
        std::string answer; // "null" or the error text
        std::filesystem::path opened;
    };
    const std::string not_yet = "Этой папки ещё нет, она появится в игре.";
    // Kinds match exactly, and an unknown one falls back to the game folder. So "Logs" and "../.."
    // both open the game folder, and the text is never used as a path. A known kind whose folder
    // is missing or is a file gives an error instead of falling back.
    const std::vector<Case> cases = {
        {"logs", "null", game / "logs"},
        {"Logs", "null", game},
        {"game", "null", game},
        {"", "null", game},
        {"../..", "null", game},
        {"screenshots", "null", game / "screenshots"}, // a link to a folder is followed
        {"saves", not_yet, {}},
    };
    std::vector<ArgumentRecord> expected;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        Result<std::string> answer = open_folder(c.kind);
        EXPECT_EQ(answer ? *answer : answer.error().text, c.answer);
        if (!c.opened.empty())
            expected.push_back({c.opened.string()});
        // The log grows over the whole loop and is compared in full, so an unwanted start for
        // "saves" would show up as an extra record. The wait is needed because the program writes
        // from its own process.
        EXPECT_EQ(test::wait_for_argument_records(log(), expected.size()), expected);
    }
}

TEST_F(OpenFolder, WithoutAnInstanceNothingIsOpened) {
    for (const std::string kind : {"game", "logs", "screenshots"}) {
        SCOPED_TRACE(kind);
        Result<std::string> answer = open_folder(kind);
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error().text, "Этой папки ещё нет, она появится в игре.");
    }
    // Creating the empty game folder is all it takes for "game" to open. The single record also
    // shows that the three refusals started nothing.
    std::filesystem::create_directories(minecraft_dir(home()));
    ASSERT_TRUE(open_folder("game"));
    EXPECT_EQ(test::wait_for_argument_records(log(), 1),
              std::vector<ArgumentRecord>{{minecraft_dir(home()).string()}});
}

TEST_F(OpenFolder, AFileManagerThatCannotStartIsTheSystemsText) {
    std::filesystem::create_directories(minecraft_dir(home()));
    test::ScopedEnv path("PATH", (dir() / "nothing-here").c_str());
    Result<std::string> answer = open_folder("game");
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().text, system_error(ENOENT).text);
}

} // namespace
} // namespace tolvek
