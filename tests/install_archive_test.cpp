/*
 * Checks how install_archive() turns a zip into a component folder and what it leaves beside it.
 * Most tests lay out a home folder in a temporary directory, write a zip, install it and compare
 * file contents and the exact listing of home, where a stray folder counts as a failure. The names
 * seen there follow the steps of an install: the archive is unpacked into NAME.new, the old
 * component is moved to NAME.old, and an old one with the player's data ends as NAME.kept-N. The
 * last tests cover two fixed error texts and the search for an instance root.
 */
#include "install/archive.h"

#include <algorithm>
#include <cerrno>

#include <gtest/gtest.h>

#include "install/java_runtime.h"
#include "platform/platform.h"
#include "support/read_only_folder.h"
#include "support/temp_dir.h"
#include "support/zip_bytes.h"

namespace tolvek {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::write_text;
using test::ZipBytesEntry;

// A name that ends in a slash, with no data, makes a folder entry. The other fields keep their
// defaults, and a test that needs a mode or a wrong checksum sets it on the returned entry.
ZipBytesEntry file(std::string name, std::string data) {
    ZipBytesEntry entry;
    entry.name = std::move(name);
    entry.data = std::move(data);
    return entry;
}

// Sorted because a directory iterator promises no order, so the expected lists have to be in
// sorted order too. Only the names directly inside the folder are taken.
std::vector<std::string> listing(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(folder))
        out.push_back(entry.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

class InstallArchiveTest : public test::TempDirTest {
protected:
    fs::path home() const { return dir() / "home"; }
    fs::path java() const { return home() / "java"; }
    fs::path prism() const { return home() / "prism"; }
    // The zip lies outside home, so listing(home()) shows only what the install itself made or
    // left.
    fs::path archive() const { return dir() / "component.zip"; }

    Result<void> install(const std::vector<ZipBytesEntry>& entries, const fs::path& destination) {
        test::write_zip(archive(), entries);
        return install_archive(archive(), destination);
    }

    void SetUp() override { fs::create_directories(home()); }
};

TEST_F(InstallArchiveTest, SingleTopFolderBecomesTheComponentFolder) {
    ZipBytesEntry launcher = file("jdk/bin/java", "ELF");
    // The leading 0100000 marks a regular file in a Unix mode and the rest is 0755. The check
    // below masks the permissions and expects 0755 on the unpacked file.
    launcher.unix_mode = 0100755;
    ASSERT_TRUE(install({file("jdk/", ""), launcher, file("jdk/lib/rt", "classes")}, java()));
    EXPECT_EQ(read_text(java() / "bin/java"), "ELF");
    EXPECT_EQ(fs::status(java() / "bin/java").permissions() & fs::perms::all, fs::perms(0755));
    EXPECT_EQ(find_javaw(java()), java() / "bin/java");
    // A first install leaves no previous, staging or kept folder.
    EXPECT_EQ(listing(home()), std::vector<std::string>{"java"});
}

// A top level is dropped only when it is a single folder. A single file has nothing to lift, so
// "prismlauncher" alone ends as prism/prismlauncher, and two entries side by side both stay.
TEST_F(InstallArchiveTest, SeveralTopEntriesOrOneFileStayBelowTheComponentFolder) {
    struct Case {
        std::string label;
        std::vector<ZipBytesEntry> entries;
        std::vector<std::string> top;
    };
    const std::vector<Case> cases = {
        {"two folders", {file("docs/readme", "r"), file("jre/bin/java", "ELF")}, {"docs", "jre"}},
        {"one file", {file("prismlauncher", "ELF")}, {"prismlauncher"}},
        {"folder and file",
         {file("lib/x", "x"), file("prismlauncher", "ELF")},
         {"lib", "prismlauncher"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Removing the component makes each round a first install, so nothing from the round
        // before can show up in the listing.
        fs::remove_all(prism());
        ASSERT_TRUE(install(c.entries, prism()));
        EXPECT_EQ(listing(prism()), c.top);
        EXPECT_EQ(listing(home()), std::vector<std::string>{"prism"});
    }
}

// Two top folders stop the lifting of "jre", so the launcher ends one level deeper than usual and
// find_javaw() has to look there as well.
TEST_F(InstallArchiveTest, LauncherInOneOfTwoTopFoldersIsFoundOneLevelDown) {
    ASSERT_TRUE(install({file("legal/NOTICE", "n"), file("jre/bin/java", "ELF")}, java()));
    EXPECT_EQ(find_javaw(java()), java() / "jre/bin/java");
}

TEST_F(InstallArchiveTest, PreviousFolderIsRemovedOrKeptForThePlayersData) {
    struct Case {
        std::string label;
        std::string player_file; // inside the old folder; empty: none
        std::vector<std::string> existing_kept;
        std::string kept_as; // empty: removed
    };
    // The old folder is kept when it holds accounts.json or something under instances, and removed
    // otherwise. The kept name takes the lowest free number: with prism.kept-1 present the next is
    // 2, but with only prism.kept-2 present it is 1.
    const std::vector<Case> cases = {
        {"plain", "", {}, ""},
        {"accounts", "accounts.json", {}, "prism.kept-1"},
        {"instances", "instances/gtnh/instance.cfg", {}, "prism.kept-1"},
        {"next free number", "accounts.json", {"prism.kept-1"}, "prism.kept-2"},
        {"gap", "accounts.json", {"prism.kept-2"}, "prism.kept-1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(home());
        write_text(prism() / "prismlauncher", "old");
        if (!c.player_file.empty())
            write_text(prism() / c.player_file, "player's");
        for (const auto& kept : c.existing_kept)
            write_text(home() / kept / "accounts.json", "older");

        ASSERT_TRUE(install({file("prismlauncher", "new")}, prism()));
        EXPECT_EQ(read_text(prism() / "prismlauncher"), "new");
        std::vector<std::string> expected = c.existing_kept;
        expected.push_back("prism");
        if (!c.kept_as.empty()) {
            expected.push_back(c.kept_as);
            EXPECT_EQ(read_text(home() / c.kept_as / c.player_file), "player's");
            // The old folder is kept whole, program files included, not just the player's file.
            EXPECT_EQ(read_text(home() / c.kept_as / "prismlauncher"), "old");
        }
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(listing(home()), expected);
    }
}

// Both leftovers sit on names the new install needs. A stale file in java.new would mix with the
// unpacked ones, and a filled java.old would stand in the way of moving the current folder aside.
TEST_F(InstallArchiveTest, LeftoversOfAFailedInstallAreClearedFirst) {
    write_text(home() / "java.new/stale/file", "from a crash");
    write_text(home() / "java.old/bin/java", "older");
    write_text(java() / "bin/java", "old");
    ASSERT_TRUE(install({file("jdk/bin/java", "new")}, java()));
    EXPECT_EQ(read_text(java() / "bin/java"), "new");
    EXPECT_EQ(listing(home()), std::vector<std::string>{"java"});
}

TEST_F(InstallArchiveTest, LeftoverPreviousFolderWithThePlayersDataIsKept) {
    // An install killed right after moving the component aside leaves prism.old alone, holding
    // the player's accounts; with or without a component in place, the next install keeps them.
    struct Case {
        std::string label;
        bool component_present;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"component gone", false, {"prism", "prism.kept-1"}},
        {"component present", true, {"prism", "prism.kept-1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(home());
        write_text(home() / "prism.old/accounts.json", "player's");
        if (c.component_present)
            write_text(prism() / "prismlauncher", "old");

        ASSERT_TRUE(install({file("prismlauncher", "new")}, prism()));
        EXPECT_EQ(read_text(prism() / "prismlauncher"), "new");
        // Both cases end with one kept folder. The component that is present holds none of the
        // player's data, so it is replaced without a kept copy of its own.
        EXPECT_EQ(listing(home()), c.expected);
        EXPECT_EQ(read_text(home() / "prism.kept-1/accounts.json"), "player's");
    }
}

TEST_F(InstallArchiveTest, EmptyArchiveFailsAtTheListingAndLeavesTheComponent) {
    write_text(java() / "bin/java", "old");
    // An archive without entries and one whose only entry climbs out with "../" end the same way:
    // there is nothing to install, so the call fails with ENOENT before the component is touched.
    for (const auto& entries :
         {std::vector<ZipBytesEntry>{}, std::vector<ZipBytesEntry>{file("../outside", "x")}}) {
        SCOPED_TRACE(entries.size());
        auto result = install(entries, java());
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind, ErrorKind::not_found);
        EXPECT_EQ(result.error().code, ENOENT);
        EXPECT_EQ(read_text(java() / "bin/java"), "old");
        EXPECT_EQ(listing(home()), std::vector<std::string>{"java"});
    }
    EXPECT_FALSE(fs::exists(dir() / "outside"));
}

// The checksum of the second entry is wrong, so the first file is already in java.new when
// unpacking stops. The old component has not been moved by then, and the staging folder stays
// until the next install clears it.
TEST_F(InstallArchiveTest, UnpackingFailureLeavesTheComponentAndTheStaging) {
    write_text(java() / "bin/java", "old");
    ZipBytesEntry bad = file("jdk/bin/javac", "damaged");
    bad.crc = 1;
    auto result = install({file("jdk/bin/java", "new"), bad}, java());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), (Error{ErrorKind::text, "архив повреждён: CRC error", 0}));
    EXPECT_EQ(read_text(java() / "bin/java"), "old");
    EXPECT_EQ(read_text(home() / "java.new/jdk/bin/java"), "new");
}

TEST_F(InstallArchiveTest, ComponentThatCannotBeMovedAsideGivesTheBusyText) {
    write_text(prism() / "prismlauncher", "old");
    test::ReadOnlyFolder held(home());
    if (!held.active())
        GTEST_SKIP() << "this file system cannot make a folder read-only for this process";
    // With the home folder refusing changes even the staging folder cannot be made.
    auto blocked = install({file("prismlauncher", "new")}, prism());
    ASSERT_FALSE(blocked);
    // A failure before the component is touched keeps its own kind. The busy text belongs to the
    // move of the component itself, as the next test shows.
    EXPECT_EQ(blocked.error().kind, ErrorKind::access_denied);
}

TEST_F(InstallArchiveTest, RunningComponentIsLeftUntouchedWithTheBusyText) {
    write_text(prism() / "prismlauncher", "old");
    // An immutable component folder cannot be renamed, as a folder held by a program on Windows.
    test::ReadOnlyFolder held(prism());
    if (!held.active())
        GTEST_SKIP() << "this file system cannot make a folder read-only for this process";
    auto result = install({file("prismlauncher", "new")}, prism());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(),
              (Error{ErrorKind::text,
                     "Закрой игру и Prism, потом попробуй ещё раз: файлы сейчас заняты.", 0}));
    EXPECT_EQ(read_text(prism() / "prismlauncher"), "old");
    // No prism.new remains after this failure, unlike after a damaged archive.
    EXPECT_EQ(listing(home()), std::vector<std::string>{"prism"});
}

// The new root cannot take the component's place once the old folder has been moved aside: the
// old folder goes back, with the player's accounts, and the staging stays as it was.
TEST_F(InstallArchiveTest, NewRootThatCannotBeMovedInPutsTheOldFolderBack) {
    for (bool single_top_folder : {true, false}) {
        SCOPED_TRACE(single_top_folder ? "single top folder" : "several top entries");
        fs::remove_all(home());
        fs::create_directories(home());
        write_text(prism() / "prismlauncher", "old");
        write_text(prism() / "accounts.json", "{}");
        const std::vector<ZipBytesEntry> entries =
            single_top_folder
                ? std::vector<ZipBytesEntry>{file("top/prismlauncher", "new")}
                : std::vector<ZipBytesEntry>{file("prismlauncher", "new"), file("lib/x", "y")};
        // The failure is meant for one rename only. The move into place uses it up, so the rename
        // that puts the old folder back succeeds.
        platform::fail_next_rename_for_tests(prism(), EIO);
        auto result = install(entries, prism());
        // Reset before the first ASSERT, which returns from the test on failure and would
        // otherwise leave an unused failure armed for a later one.
        platform::reset_rename_failure_for_tests();
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind, ErrorKind::system);
        EXPECT_EQ(result.error().code, EIO);
        EXPECT_EQ(listing(home()), (std::vector<std::string>{"prism", "prism.new"}));
        EXPECT_EQ(listing(prism()), (std::vector<std::string>{"accounts.json", "prismlauncher"}));
        EXPECT_EQ(read_text(prism() / "prismlauncher"), "old");
        // A single top folder is still inside the staging folder, as prism.new/top, because only a
        // successful move would have lifted it out.
        EXPECT_EQ(read_text(home() / (single_top_folder ? "prism.new/top/prismlauncher"
                                                        : "prism.new/prismlauncher")),
                  "new");
    }
}

TEST(ComponentTexts, AreThePlayersWords) {
    EXPECT_EQ(error_java_archive_without_javaw(),
              (Error{ErrorKind::text, "В архиве Java нет java.", 0}));
    EXPECT_EQ(error_gtnh_archive_without_mmc_pack(),
              (Error{ErrorKind::text, "В архиве GTNH нет mmc-pack.json.", 0}));
}

class FindInstanceRootTest : public test::TempDirTest {};

// The steps build on one another: each adds a file to the same tree, so their order matters.
TEST_F(FindInstanceRootTest, LooksAtTheFolderThenOneLevelDown) {
    const fs::path base = dir() / "base";
    EXPECT_EQ(find_instance_root(base), std::nullopt); // cannot be listed

    // Two levels down is too deep to be found, and the plain file beside it has to be passed over
    // without an error.
    write_text(base / "deep/er/mmc-pack.json", "{}");
    write_text(base / "readme.txt", "not a folder");
    EXPECT_EQ(find_instance_root(base), std::nullopt);

    write_text(base / "GTNH/mmc-pack.json", "{}");
    EXPECT_EQ(find_instance_root(base), base / "GTNH");

    // The folder itself wins over GTNH below it, which still holds its own mmc-pack.json.
    write_text(base / "mmc-pack.json", "{}");
    EXPECT_EQ(find_instance_root(base), base);
}

} // namespace
} // namespace tolvek
