#include "files/json_file.h"

#include <optional>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace tolvek {
namespace {

using test::read_text;
using test::write_text;

class JsonFileTest : public test::TempDirTest {
protected:
    std::filesystem::path target() const { return dir() / "home" / "settings.json"; }
    std::filesystem::path bak() const { return dir() / "home" / "settings.json.bak"; }
    std::filesystem::path tmp() const { return dir() / "home" / "settings.json.tmp"; }
};

TEST_F(JsonFileTest, SiblingNames) {
    EXPECT_EQ(json_tmp_path("/h/state.json"), "/h/state.json.tmp");
    EXPECT_EQ(json_bak_path("/h/manifest.json"), "/h/manifest.json.bak");
}

TEST_F(JsonFileTest, FirstWriteCreatesFoldersAndNoBackup) {
    ASSERT_TRUE(safe_json_write(target(), "{\"a\": 1}"));
    EXPECT_EQ(read_text(target()), "{\"a\": 1}");
    EXPECT_FALSE(std::filesystem::exists(bak()));
    EXPECT_FALSE(std::filesystem::exists(tmp()));
}

TEST_F(JsonFileTest, BackupKeepsThePreviousJsonOfAnyShape) {
    struct Case {
        std::optional<std::string> before; // nothing: no file yet
        std::string old_backup;
        std::string backup_after;
    };
    const Case cases[] = {
        {std::nullopt, "{\"old\": 1}", "{\"old\": 1}"},               // nothing to keep
        {"{\"first\": true}", "", "{\"first\": true}"},
        {"[]", "{\"old\": 1}", "[]"},                       // JSON of the wrong shape still counts
        {"{\"broken\": ", "{\"old\": 1}", "{\"old\": 1}"},   // damaged: the old backup survives
        {"\xEF\xBB\xBF{}", "{\"old\": 1}", "{\"old\": 1}"},  // byte-order mark: not JSON
        {"", "{\"old\": 1}", "{\"old\": 1}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.before.value_or("no file"));
        std::filesystem::remove(bak());
        std::filesystem::remove(target());
        if (c.before)
            write_text(target(), *c.before);
        if (!c.old_backup.empty())
            write_text(bak(), c.old_backup);
        ASSERT_TRUE(safe_json_write(target(), "{\"new\": 2}"));
        EXPECT_EQ(read_text(target()), "{\"new\": 2}");
        EXPECT_EQ(read_text(bak()), c.backup_after);
    }
}

// A temporary file left by an interrupted write is overwritten whole.
TEST_F(JsonFileTest, LeftoverTemporaryFileIsReplacedWhole) {
    write_text(tmp(), "{\"left\": \"by a write that was cut off, and longer than the next\"}");
    ASSERT_TRUE(safe_json_write(target(), "{}"));
    EXPECT_EQ(read_text(target()), "{}");
    EXPECT_FALSE(std::filesystem::exists(tmp()));
}

TEST_F(JsonFileTest, FailedRenameLeavesTheTargetAndKeepsTheTemporaryFile) {
    // A folder in the target's place makes the final rename fail, as root too.
    write_text(target() / "inside", "x");
    auto written = safe_json_write(target(), "{\"new\": 1}");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().kind, ErrorKind::system);
    EXPECT_EQ(read_text(target() / "inside"), "x");
    EXPECT_EQ(read_text(tmp()), "{\"new\": 1}");
}

TEST_F(JsonFileTest, WriteFailsWhenTheFolderCannotBeMade) {
    write_text(dir() / "home", "a file where the folder should be");
    auto written = safe_json_write(target(), "{}");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().kind, ErrorKind::system);
    EXPECT_EQ(written.error().code, ENOTDIR);
}

TEST_F(JsonFileTest, ReadJsonValueRefusesAnythingButOneValue) {
    struct Case {
        std::string text;
        bool ok;
    };
    const Case cases[] = {
        {"{\"a\":[1,2]}", true}, {"  7  \n", true}, {"", false},
        {"{} {}", false},        {"\xEF\xBB\xBF[]", false}, {"\"\xFF\"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        write_text(target(), c.text);
        EXPECT_EQ(read_json_value(target()).has_value(), c.ok);
    }
    EXPECT_FALSE(read_json_value(dir() / "missing.json"));
}

} // namespace
} // namespace tolvek
