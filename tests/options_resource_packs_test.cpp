/*
 * Checks how a change in the installed resource packs is carried into the resourcePacks line of
 * options.txt. Each update compares the pack names from before a job with the packs the new state
 * manages, takes the dropped names out of the line and puts the new ones in, in an order drawn
 * from the manifest. True means that the line is right or needed no change; false means that the
 * file could not be used and was left alone. Names saved by keep_packs_in_line carry an unfinished
 * change over to the next update.
 */
#include "install/options_resource_packs.h"

#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "home/home.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace tolvek {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::write_text;
using Packs = std::set<std::string>;

// A manifest entry with just its path filled in, which is enough for these tests to place a pack
// in the order.
FileEntry listed(std::string path) {
    FileEntry entry;
    entry.path = std::move(path);
    return entry;
}

class OptionsResourcePacksTest : public test::TempDirTest {
protected:
    // Builds the manifest that the order of the packs is taken from, and the game folder, without
    // which options.txt could not be written.
    OptionsResourcePacksTest() {
        // The worked example's order: core "base", one_of add-on "hd", add-on "font".
        m_manifest.files = {listed("resourcepacks/base.zip")};
        Addon hd;
        hd.one_of = true;
        hd.files = {listed("resourcepacks/hd.zip")};
        Addon font;
        font.files = {listed("resourcepacks/font.zip")};
        m_manifest.addons = {hd, font};
        fs::create_directories(minecraft_dir(home()));
    }
    fs::path home() const { return dir() / "home"; }
    fs::path options() const { return minecraft_dir(home()) / "options.txt"; }
    fs::path options_tmp() const { return minecraft_dir(home()) / "options.txt.tmp"; }
    static State managing(const std::vector<std::string>& paths) {
        State state;
        for (const auto& path : paths)
            state.files[path] = Managed{path, std::string(64, '0')};
        return state;
    }
    // The two sides are written differently: before holds bare file names as they stand in the
    // line, after holds paths from the game folder. So "hd.zip" before and "resourcepacks/hd.zip"
    // after are the same pack, and nothing has changed.
    bool update(const Packs& before, const std::vector<std::string>& after) const {
        return update_options_resource_packs(home(), m_manifest, before, managing(after));
    }

    Manifest m_manifest;
};

TEST_F(OptionsResourcePacksTest, AddsAndRemovesPacksInTheLine) {
    struct Case {
        std::string name;
        std::string text;
        Packs before;
        std::vector<std::string> after;
        std::string expected;
    };
    // In the first case base.zip is in both sets and stays where it is, while hd.zip and font.zip
    // are new. They land behind it as hd, font, which is the manifest's order and not that of the
    // paths in after. The player's "own" is in neither set and keeps its place.
    const Case cases[] = {
        {"worked example, CRLF comes back as LF",
         "lang:ru_RU\r\nresourcePacks:[\"own\",\"base.zip\"]\r\nfov:0.5",
         {"base.zip"},
         {"resourcepacks/base.zip", "resourcepacks/font.zip", "resourcepacks/hd.zip"},
         "lang:ru_RU\nresourcePacks:[\"own\",\"base.zip\",\"hd.zip\",\"font.zip\"]\nfov:0.5\n"},
        {"spaces inside and around the brackets; the rewrite has none",
         "resourcePacks: [ \"own\" , \"font.zip\" ] \n",
         {"font.zip"},
         {"resourcepacks/base.zip"},
         "resourcePacks:[\"own\",\"base.zip\"]\n"},
        {"a removed name listed twice goes twice; later resourcePacks lines stay",
         "resourcePacks:[\"hd.zip\",\"own\",\"hd.zip\"]\nresourcePacks:[\"hd.zip\"]\n",
         {"hd.zip"},
         {},
         "resourcePacks:[\"own\"]\nresourcePacks:[\"hd.zip\"]\n"},
        {"a listed name keeps its place and is not doubled",
         "resourcePacks:[\"font.zip\",\"own\"]\n",
         {},
         {"resourcepacks/font.zip", "resourcepacks/hd.zip"},
         "resourcePacks:[\"hd.zip\",\"font.zip\",\"own\"]\n"},
        {"no line: appended after the last line",
         "lang:ru_RU\nfov:0.5",
         {},
         {"resourcepacks/hd.zip"},
         "lang:ru_RU\nfov:0.5\nresourcePacks:[\"hd.zip\"]\n"},
        {"only the line at the very start counts",
         " resourcePacks:[]\nResourcePacks:[]\n",
         {},
         {"resourcepacks/base.zip"},
         " resourcePacks:[]\nResourcePacks:[]\nresourcePacks:[\"base.zip\"]\n"},
        {"an unlisted pack goes to the end",
         "resourcePacks:[\"own\"]\n",
         {},
         {"resourcepacks/new.zip"},
         "resourcePacks:[\"own\",\"new.zip\"]\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The file of the case before is simply overwritten, as these cases all leave a regular,
        // writable one.
        write_text(options(), c.text);
        EXPECT_TRUE(update(c.before, c.after));
        EXPECT_EQ(read_text(options()), c.expected);
        EXPECT_FALSE(fs::exists(options_tmp()));
    }
}

TEST_F(OptionsResourcePacksTest, NothingToChangeLeavesTheFileByteForByte) {
    struct Case {
        std::string name;
        std::string text;
        Packs before;
        std::vector<std::string> after;
    };
    // These files would look different after a rewrite: they have CRLF ends, blanks in the
    // brackets or no last line feed. In the first case the broken line does no harm, because a.zip
    // is on both sides and the jar under mods is not a resource pack, so there is nothing to do.
    const Case cases[] = {
        {"no pack changed, file unreadable",
         "resourcePacks:broken",
         {"a.zip"},
         {"resourcepacks/a.zip", "mods/m.jar"}},
        {"the line already holds the pack",
         "resourcePacks:[ \"hd.zip\" ]\r\n",
         {},
         {"resourcepacks/hd.zip"}},
        {"a removed pack the player had taken out", "resourcePacks:[\"own\"]\r\n", {"hd.zip"}, {}},
        {"no line and only removed names", "lang:en_US", {"hd.zip"}, {}},
        {"packs in sub-folders or of another letter case are not touched",
         "resourcePacks:[]",
         {},
         {"resourcepacks/sub/x.zip", "ResourcePacks/y.zip"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_text(options(), c.text);
        EXPECT_TRUE(update(c.before, c.after));
        EXPECT_EQ(read_text(options()), c.text);
    }
}

TEST_F(OptionsResourcePacksTest, AMissingFileIsCreatedOnlyWhenSomethingIsAdded) {
    // Taking a name out of a file that does not exist is already done, so the answer is true and
    // no file appears. Adding one creates the file, with a lang line first.
    EXPECT_TRUE(update({"hd.zip"}, {}));
    EXPECT_FALSE(fs::exists(options()));
    EXPECT_TRUE(update({}, {"resourcepacks/hd.zip"}));
    EXPECT_EQ(read_text(options()), "lang:ru_RU\nresourcePacks:[\"hd.zip\"]\n");
}

TEST_F(OptionsResourcePacksTest, AnswersFalseAndLeavesTheFileWhenItCannotBeUsed) {
    struct Case {
        std::string name;
        std::string text;
        fs::perms perms = fs::perms(0644);
    };
    // Each case asks for hd.zip to be added, so the line has to be understood. It must be a list
    // of texts in double quotes with nothing behind the closing bracket; a guess at anything else
    // could lose the player's packs.
    const Case cases[] = {
        {"names not in double quotes", "resourcePacks:[vanilla, hd.zip]\n"},
        {"an empty value", "resourcePacks:\n"},
        {"something after the bracket", "resourcePacks:[\"vanilla\"]x\n"},
        {"not texts", "resourcePacks:[\"vanilla\",1]\n"},
        {"not UTF-8", "lang:caf\xe9\nresourcePacks:[]\n"},
        {"made read-only by the player", "resourcePacks:[]\n", fs::perms(0444)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new file for each case, so that its permissions come from the case alone. On the first
        // pass there is nothing to remove, which is no error.
        fs::remove(options());
        write_text(options(), c.text);
        fs::permissions(options(), c.perms);
        EXPECT_FALSE(update({}, {"resourcepacks/hd.zip"}));
        EXPECT_EQ(read_text(options()), c.text);
        // The read-only mode is the player's wish, so it must not be lifted to get the change in.
        EXPECT_EQ(fs::status(options()).permissions(), c.perms);
    }
}

TEST_F(OptionsResourcePacksTest, AnswersFalseForWhatIsNoRegularFileOrTooLarge) {
    fs::create_directories(options());
    EXPECT_FALSE(update({}, {"resourcepacks/hd.zip"})) << "a folder";
    // This removes a folder only while it is empty, so it would throw if the update had left
    // something inside.
    fs::remove(options());

    ASSERT_EQ(mkfifo(options().c_str(), 0644), 0);
    EXPECT_FALSE(update({}, {"resourcepacks/hd.zip"})) << "a FIFO, without blocking";
    fs::remove(options());

    write_text(options(), "resourcePacks:[]\n");
    // Grows the file to one byte over the limit by adding zero bytes. The line at its start would
    // still be usable, so the size alone is the reason to refuse.
    fs::resize_file(options(), k_max_options_file_bytes + 1);
    EXPECT_FALSE(update({}, {"resourcepacks/hd.zip"})) << "too large";
    EXPECT_EQ(fs::file_size(options()), k_max_options_file_bytes + 1);
}

TEST_F(OptionsResourcePacksTest, AFailedWriteLeavesTheFile) {
    write_text(options(), "resourcePacks:[]\n");
    // Writes through this link fail as on a full disk.
    fs::create_symlink("/dev/full", options_tmp());
    // The link stands where the temporary file goes, so writing the new text fails while
    // options.txt still holds the old one.
    EXPECT_FALSE(update({}, {"resourcepacks/hd.zip"}));
    EXPECT_EQ(read_text(options()), "resourcePacks:[]\n");
}

TEST_F(OptionsResourcePacksTest, TheFileIsLeftAloneWhileTheGameRuns) {
    const auto java = home() / "java" / "bin" / "java";
    fs::create_directories(java.parent_path());
    // A real copy rather than a link: a process started through a link would show /bin/sleep as
    // its program and not the java under the home folder.
    fs::copy_file("/bin/sleep", java);
    write_text(options(), "resourcePacks:[]\n");

    const pid_t pid = test::spawn_process({java.string(), "30"});
    ASSERT_GT(pid, 0);
    // Both calls are made while the process is alive. The answers are checked after it has been
    // killed, so that it does not run on for its 30 seconds.
    const bool added = update({}, {"resourcepacks/hd.zip"});
    const bool unchanged = update({"hd.zip"}, {"resourcepacks/hd.zip"});
    kill(pid, SIGKILL);
    // The kill takes effect in its own time. Without this wait the last update below could still
    // meet the running process and answer false.
    test::wait_for_exit(pid);

    EXPECT_FALSE(added);
    EXPECT_TRUE(unchanged) << "no pack changed: the running game does not matter";
    EXPECT_EQ(read_text(options()), "resourcePacks:[]\n");
    EXPECT_TRUE(update({}, {"resourcepacks/hd.zip"})) << "after the game ended";
}

// A job that changed the packs and stopped (failed, killed, or met the running game) before the
// line took the change: the next job's update makes it, although its own `before` already holds
// the packs as they are now. Once made, a pack the player takes out stays out.
TEST_F(OptionsResourcePacksTest, AChangeTheLineDidNotTakeWaitsForTheNextUpdate) {
    write_text(options(), "resourcePacks:[\"own\",\"font.zip\"]\n");
    // Notes that the line still stands for font.zip. If the second call replaced this note with
    // hd.zip, the next update would see no difference and font.zip would stay in the line.
    ASSERT_TRUE(keep_packs_in_line(home(), {"font.zip"}));
    // A second keep leaves the first one's packs.
    ASSERT_TRUE(keep_packs_in_line(home(), {"hd.zip"}));
    const std::vector<std::string> now = {"resourcepacks/hd.zip"};

    // By its arguments alone nothing has changed, since hd.zip is on both sides. The kept font.zip
    // counts as what was there before, so font.zip goes and hd.zip comes in.
    EXPECT_TRUE(update({"hd.zip"}, now));
    EXPECT_EQ(read_text(options()), "resourcePacks:[\"hd.zip\",\"own\"]\n");
    // The note has to go once the line has taken the change, or it would be applied again.
    EXPECT_FALSE(fs::exists(packs_in_line_path(home())));

    write_text(options(), "resourcePacks:[\"own\"]\n");
    // The same call as above, now without a note: hd.zip is on both sides, so the line stays as
    // the player left it.
    EXPECT_TRUE(update({"hd.zip"}, now));
    EXPECT_EQ(read_text(options()), "resourcePacks:[\"own\"]\n");
}

} // namespace
} // namespace tolvek
