#include "files/json_file.h"

#include <chrono>
#include <csignal>
#include <optional>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "support/process.h"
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
        {std::nullopt, "{\"old\": 1}", "{\"old\": 1}"}, // nothing to keep
        {"{\"first\": true}", "", "{\"first\": true}"},
        {"[]", "{\"old\": 1}", "[]"},                       // JSON of the wrong shape still counts
        {"{\"broken\": ", "{\"old\": 1}", "{\"old\": 1}"},  // damaged: the old backup survives
        {"\xEF\xBB\xBF{}", "{\"old\": 1}", "{\"old\": 1}"}, // byte-order mark: not JSON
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

// The backup goes through its own temporary name, and every file is flushed before the rename
// that publishes it.
TEST_F(JsonFileTest, FlushesEachFileBeforeItsRename) {
    write_text(target(), "{\"old\": 1}");
    const std::string bak_tmp = bak().string() + ".tmp";
    platform::start_file_log_for_tests();
    auto written = safe_json_write(target(), "{\"new\": 2}");
    const std::vector<std::string> log = platform::stop_file_log_for_tests();
    ASSERT_TRUE(written) << written.error().text;
    const std::vector<std::string> expected = {
        "flush " + tmp().string(),
        "flush " + bak_tmp,
        "rename " + bak_tmp + " " + bak().string(),
        "rename " + tmp().string() + " " + target().string(),
        "flush folder " + target().parent_path().string(),
    };
    EXPECT_EQ(log, expected);
    EXPECT_EQ(read_text(bak()), "{\"old\": 1}");
    EXPECT_FALSE(std::filesystem::exists(bak_tmp));
}

// The same bytes again are no write: nothing flushed or renamed, the backup as it was, and the
// temporary names a cut-off write may have left removed as a write would remove them.
TEST_F(JsonFileTest, TheSameBytesAgainAreLeftAsTheyStand) {
    write_text(target(), "{\"n\": 2}");
    write_text(bak(), "{\"n\": 1}");
    write_text(tmp(), "{\"left\": true}");
    const auto bak_tmp = std::filesystem::path(bak()) += ".tmp";
    std::filesystem::create_hard_link(target(), bak_tmp);
    platform::start_file_log_for_tests();
    auto written = safe_json_write(target(), "{\"n\": 2}");
    const std::vector<std::string> log = platform::stop_file_log_for_tests();
    ASSERT_TRUE(written) << written.error().text;
    EXPECT_EQ(log, std::vector<std::string>{});
    EXPECT_EQ(read_text(target()), "{\"n\": 2}");
    EXPECT_EQ(read_text(bak()), "{\"n\": 1}");
    EXPECT_FALSE(std::filesystem::exists(tmp()));
    EXPECT_FALSE(std::filesystem::exists(bak_tmp));
    // Other bytes are written as ever.
    ASSERT_TRUE(safe_json_write(target(), "{\"n\": 3}"));
    EXPECT_EQ(read_text(bak()), "{\"n\": 2}");
}

// A writer killed at any moment of its writes leaves the target and the backup each whole.
TEST(JsonFileKill, KilledWriterLeavesBothFilesWhole) {
    // In memory where the system offers it: without the wait for the disk, the steps between
    // the flushes take a larger share of each write, and more of the kills land in them.
    const bool memory = std::filesystem::is_directory("/dev/shm") && access("/dev/shm", W_OK) == 0;
    test::TempDir dir(memory ? std::filesystem::path("/dev/shm")
                             : std::filesystem::temp_directory_path());
    const auto target = dir.path() / "manifest.json";
    const auto bak = json_bak_path(target);
    write_text(target, "{\"first\": 1}");
    write_text(bak, "{\"first\": 0}");
    for (int round = 0; round < 150; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        test::StartedProcess writer = test::start_process(
            {TOLVEK_JSON_WRITE_LOOP_PATH, target.string()});
        // Once a write is done, kill points spread over the next two and the steps inside each.
        ASSERT_EQ(test::read_output(writer, 1), "w");
        std::this_thread::sleep_for(std::chrono::microseconds((round * 1373) % 16000));
        ASSERT_EQ(test::kill_process(writer), 128 + SIGKILL);
        ASSERT_TRUE(read_json_value(target));
        ASSERT_TRUE(read_json_value(bak));
    }
}

// A temporary file left by an interrupted write is overwritten whole.
TEST_F(JsonFileTest, LeftoverTemporaryFileIsReplacedWhole) {
    write_text(tmp(), "{\"left\": \"by a write that was cut off, and longer than the next\"}");
    ASSERT_TRUE(safe_json_write(target(), "{}"));
    EXPECT_EQ(read_text(target()), "{}");
    EXPECT_FALSE(std::filesystem::exists(tmp()));
}

// A write cut off after it made the backup and before its rename leaves the backup as a second
// name of the target's file. The next write leaves no temporary name of the backup behind.
TEST_F(JsonFileTest, WriteAfterOneCutOffBeforeItsRenameLeavesNoBackupTemporary) {
    write_text(target(), "{\"n\": 1}");
    std::filesystem::create_hard_link(target(), bak());
    ASSERT_TRUE(safe_json_write(target(), "{\"n\": 2}"));
    EXPECT_EQ(read_text(target()), "{\"n\": 2}");
    EXPECT_EQ(read_text(bak()), "{\"n\": 1}");
    EXPECT_FALSE(std::filesystem::exists(dir() / "home" / "settings.json.bak.tmp"));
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
        {"{\"a\":[1,2]}", true}, {"  7  \n", true},         {"", false},
        {"{} {}", false},        {"\xEF\xBB\xBF[]", false}, {"\"\xFF\"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        write_text(target(), c.text);
        EXPECT_EQ(read_json_value(target()).has_value(), c.ok);
    }
    EXPECT_FALSE(read_json_value(dir() / "missing.json"));
}

// Only regular files are read, and none past the size limit: a FIFO or a device answers at once
// with a failure instead of hanging or filling the memory.
TEST_F(JsonFileTest, ReadsOnlyRegularFilesWithinTheLimit) {
    const auto home = dir() / "home";
    write_text(home / "real.json", "{}");
    ASSERT_EQ(::mkfifo((home / "fifo.json").c_str(), 0600), 0);
    std::filesystem::create_symlink("/dev/zero", home / "zero.json");
    std::filesystem::create_symlink(home / "real.json", home / "link.json");
    std::filesystem::create_directory(home / "folder.json");
    write_text(home / "huge.json", "");
    std::filesystem::resize_file(home / "huge.json", max_json_file_bytes + 1);
    struct Case {
        std::string name;
        int error; // 0: read
    };
    const Case cases[] = {
        {"real.json", 0},         {"link.json", 0},        {"fifo.json", EINVAL},
        {"zero.json", EINVAL},    {"folder.json", EISDIR}, {"huge.json", EFBIG},
        {"missing.json", ENOENT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto text = read_file_text(home / c.name);
        if (c.error == 0) {
            ASSERT_TRUE(text) << text.error().text;
            EXPECT_EQ(*text, "{}");
        } else {
            ASSERT_FALSE(text);
            EXPECT_TRUE(is_system_failure(text.error()));
            EXPECT_EQ(text.error().code, c.error);
        }
    }
}

// A reader that runs out of memory on the file counts as one that failed: the backup stands in.
TEST_F(JsonFileTest, ReadingWithoutMemoryFallsBackToTheBackup) {
    write_text(target(), "{}");
    write_text(bak(), "{}");
    std::vector<std::filesystem::path> asked;
    auto value = safe_json_read<int>(target(),
                                     [&](const std::filesystem::path& path) -> Result<int> {
                                         asked.push_back(path);
                                         if (path == target())
                                             throw std::bad_alloc();
                                         return 7;
                                     });
    EXPECT_EQ(value, 7);
    EXPECT_EQ(asked, (std::vector<std::filesystem::path>{target(), bak()}));
}

TEST_F(JsonFileTest, TheLimitIsTheLastByteAllowed) {
    write_text(target(), "[1,2,3,4]");
    EXPECT_EQ(platform::read_file(target(), 9).value_or("failed"), "[1,2,3,4]");
    auto over = platform::read_file(target(), 8);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().code, EFBIG);
}

} // namespace
} // namespace tolvek
