/*
 * Checks how key=value pairs are merged into an INI-like text and how the result reaches the disk.
 * The first test feeds texts to the pure merge function; the others run the file update in a
 * temporary folder and look at the target, its .tmp sibling and its backup afterwards. Together
 * they hold one promise: an update either completes or leaves what stood there as it was, and no
 * .tmp stays behind in the cases that look for one.
 */
#include "install/cfg_file.h"

#include "platform/platform.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/failure.h"
#include "support/temp_dir.h"

namespace tolvek {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::write_text;

// Each case compares the whole output, so lines that should stay untouched are checked along with
// the changed ones.
TEST(CfgTextTest, SetsKeysUnderGeneralAndKeepsEveryOtherLine) {
    struct Case {
        std::string name;
        std::string text;
        CfgPairs pairs;
        std::string expected;
    };
    // A key found in the section is replaced in place, and the missing ones are added at the
    // section's end in pair order. With A=old and C=3 in the text and the pairs A=1, B=2, the
    // result is A=1, C=3, B=2. The section ends at the next line that starts with [ in its first
    // column, even if that line is a second [General]. Every expected text ends in a line feed,
    // including the one whose input had none.
    const Case cases[] = {
        {"empty text", "", {{"A", "1"}, {"B", "2"}}, "[General]\nA=1\nB=2\n"},
        {"keys without a header are inside the new section",
         "A=old\nC=3",
         {{"A", "1"}, {"B", "2"}},
         "[General]\nA=1\nC=3\nB=2\n"},
        {"a key above the header gets a second line; new keys go before the next header",
         "A=above\n[General]\nX=1\n\n[Other]\nA=other\n",
         {{"A", "1"}, {"B", "2"}},
         "A=above\n[General]\nX=1\n\nA=1\nB=2\n[Other]\nA=other\n"},
        {"only the first of two lines is replaced",
         "[General]\nJavaPath=a\nJavaPath=b\n",
         {{"JavaPath", "c"}},
         "[General]\nJavaPath=c\nJavaPath=b\n"},
        {"a key with a leading blank or a blank before = is another key",
         "[General]\n JavaPath=a\nJavaPath =b\n",
         {{"JavaPath", "c"}},
         "[General]\n JavaPath=a\nJavaPath =b\nJavaPath=c\n"},
        {"a key is matched by its whole name",
         "[General]\nJavaPathX=a\n",
         {{"JavaPath", "c"}},
         "[General]\nJavaPathX=a\nJavaPath=c\n"},
        {"values with a comma or a semicolon are quoted, nothing escaped",
         "",
         {{"A", "x,y"}, {"B", "x;\"y"}, {"C", "x y=z"}},
         "[General]\nA=\"x,y\"\nB=\"x;\"y\"\nC=x y=z\n"},
        {"the header may have blanks around it",
         "  [General]\t\nA=0\n",
         {{"A", "1"}},
         "  [General]\t\nA=1\n"},
        {"a line starting with a blank and [ does not end the section",
         "[General]\n [x]\n[Next]\n",
         {{"A", "1"}},
         "[General]\n [x]\nA=1\n[Next]\n"},
        {"CRLF comes back as LF; a lone CR stays",
         "[General]\r\nA=0\r\nB=x\ry\r\n",
         {{"A", "1"}},
         "[General]\nA=1\nB=x\ry\n"},
        {"the first of two headers counts",
         "[General]\n[General]\n",
         {{"A", "1"}},
         "[General]\nA=1\n[General]\n"},
        {"no pairs still normalises", "[General]\r\nA=0", {}, "[General]\nA=0\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(update_cfg_text(c.text, c.pairs), c.expected);
    }
}

// The file sits in a subfolder that does not exist at first, so tests can check that it is
// created, or change its permissions, without touching the temporary folder itself.
class CfgFileTest : public test::TempDirTest {
protected:
    fs::path cfg() const { return dir() / "data" / "prismlauncher.cfg"; }
};

TEST_F(CfgFileTest, SiblingNames) {
    EXPECT_EQ(cfg_tmp_path("/a/instance.cfg"), "/a/instance.cfg.tmp");
    EXPECT_EQ(cfg_backup_path("/a/instance.cfg"), "/a/instance.cfg.tolvek-backup");
}

TEST_F(CfgFileTest, AMissingFileIsCreatedWithItsFolders) {
    ASSERT_TRUE(update_cfg_file(cfg(), {{"A", "1"}}));
    EXPECT_EQ(read_text(cfg()), "[General]\nA=1\n");
    EXPECT_FALSE(fs::exists(cfg_tmp_path(cfg())));
    // There were no earlier bytes to keep, hence no backup.
    EXPECT_FALSE(fs::exists(cfg_backup_path(cfg())));
}

TEST_F(CfgFileTest, TextThatIsNotUtf8IsBackedUpAndRewrittenWithReplacementMarks) {
    // The byte e9 followed by a carriage return is not valid UTF-8. It becomes the three bytes ef
    // bf bd, which encode U+FFFD, while the backup keeps the original bytes with their CRLF.
    const std::string bytes = "[General]\nName=caf\xe9\r\n";
    write_text(cfg(), bytes);
    ASSERT_TRUE(update_cfg_file(cfg(), {{"A", "1"}}));
    EXPECT_EQ(read_text(cfg()), "[General]\nName=caf\xef\xbf\xbd\nA=1\n");
    EXPECT_EQ(read_text(cfg_backup_path(cfg())), bytes);

    // Valid text leaves the earlier backup alone.
    ASSERT_TRUE(update_cfg_file(cfg(), {{"A", "2"}}));
    EXPECT_EQ(read_text(cfg_backup_path(cfg())), bytes);
}

TEST_F(CfgFileTest, WhatCannotBeReadIsReturnedAndNothingIsWritten) {
    struct Case {
        std::string name;
        // Puts the obstacle at the given path, whose parent folder already exists and is empty.
        std::function<void(const fs::path&)> make;
        int code;
    };
    const Case cases[] = {
        {"a folder", [](const fs::path& p) { fs::create_directories(p / "x"); }, EISDIR},
        {"a FIFO, which must not block the read",
         [](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0644), 0); }, EINVAL},
        {"larger than the cap",
         [](const fs::path& p) {
             write_text(p, "[General]\n");
             // Grows the file to one byte past the cap without writing that much text.
             fs::resize_file(p, k_max_cfg_file_bytes + 1);
         },
         EFBIG},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty folder, so an obstacle from the case before cannot affect
        // it.
        fs::remove_all(dir() / "data");
        fs::create_directories(dir() / "data");
        c.make(cfg());
        // Remembered to show that the failed update did not replace the folder or FIFO with a
        // regular file.
        const auto type = fs::status(cfg()).type();
        auto result = update_cfg_file(cfg(), {{"A", "1"}});
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind, ErrorKind::system);
        EXPECT_EQ(result.error().code, c.code);
        EXPECT_EQ(fs::status(cfg()).type(), type);
        EXPECT_FALSE(fs::exists(cfg_tmp_path(cfg())));
    }
}

// A file that says all of it already is not written again; one that does not is.
TEST_F(CfgFileTest, AFileThatNeedsNoChangeIsLeftAsItStands) {
    write_text(cfg(), "[General]\nA=1\nB=2\n");
    // A stale .tmp must disappear even when the target itself needs no write.
    write_text(cfg_tmp_path(cfg()), "left by a write that was cut off");
    platform::start_file_log_for_tests();
    // The pairs come in a different order from the lines; order alone does not count as a change.
    // The empty log shows that no logged file step was taken.
    ASSERT_TRUE(update_cfg_file(cfg(), {{"B", "2"}, {"A", "1"}}));
    EXPECT_EQ(platform::stop_file_log_for_tests(), std::vector<std::string>{});
    EXPECT_EQ(read_text(cfg()), "[General]\nA=1\nB=2\n");
    EXPECT_FALSE(fs::exists(cfg_tmp_path(cfg())));
    // Line ends that the update would change make a change.
    write_text(cfg(), "[General]\r\nA=1\r\n");
    ASSERT_TRUE(update_cfg_file(cfg(), {{"A", "1"}}));
    EXPECT_EQ(read_text(cfg()), "[General]\nA=1\n");
}

TEST_F(CfgFileTest, AFullDiskLeavesTheFileAsItWas) {
    write_text(cfg(), "[General]\nA=0\n");
    // Writes through this link fail as on a full disk.
    fs::create_symlink("/dev/full", cfg_tmp_path(cfg()));
    auto result = update_cfg_file(cfg(), {{"A", "1"}});
    ASSERT_FALSE(result);
    EXPECT_EQ(user_error_message(result.error()), "на диске не хватает места (нужно около 3 ГБ)");
    EXPECT_EQ(read_text(cfg()), "[General]\nA=0\n");
    // symlink_status looks at the link itself and not at /dev/full, so this proves that the link
    // was removed.
    EXPECT_FALSE(fs::exists(fs::symlink_status(cfg_tmp_path(cfg()))));
}

TEST_F(CfgFileTest, AReadOnlyFolderIsReportedAsABusyFile) {
    write_text(cfg(), "[General]\nA=0\n");
    // The file stays readable to everyone, so the update gets past reading and fails only because
    // the folder, readable and searchable but not writable, takes no new entry.
    fs::permissions(cfg(), fs::perms::owner_all | fs::perms::others_read | fs::perms::group_read);
    fs::permissions(cfg().parent_path(), fs::perms::owner_read | fs::perms::owner_exec |
                                             fs::perms::others_read | fs::perms::others_exec);
    // The superuser writes into read-only folders: try as an ordinary user in a child.
    auto attempt = [this]() {
        auto result = update_cfg_file(cfg(), {{"A", "1"}});
        return !result && user_error_message(result.error()) ==
                              "файл занят, закрой игру и Prism и попробуй ещё раз";
    };
    bool reported = false;
    if (geteuid() == 0) {
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const uid_t nobody = 65534;
            // The group has to change first: once the user ID is given up, the process may no
            // longer change its group.
            if (setgid(nobody) != 0 || setuid(nobody) != 0)
                _exit(2);
            // _exit skips destructors and exit handlers, so the child neither runs the fixture's
            // teardown nor reports test results of its own. The parent counts any status except 0
            // as not reported.
            _exit(attempt() ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        reported = WEXITSTATUS(status) == 0;
    } else {
        reported = attempt();
    }
    // Write permission comes back before the checks, so that the folder's entries can be removed
    // again whatever their outcome.
    fs::permissions(cfg().parent_path(), fs::perms::owner_all);
    EXPECT_TRUE(reported);
    EXPECT_EQ(read_text(cfg()), "[General]\nA=0\n");
}

} // namespace
} // namespace tolvek
