/*
 * Runs the file sync on a temporary home folder against a local HTTP server, then checks the game
 * folder, originals/, backups/, tmp/ and the stored state. A test describes the wanted files with
 * listed(), sets up what an earlier sync would have left with manage() and write_text(), and calls
 * sync(). The state is a fixture member that each sync reads and updates, so a second sync in a
 * test builds on the first. Tables whose cases place files must therefore reset both the home
 * folder and the state for every case.
 */
#include "install/file_sync.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <set>

#include <gtest/gtest.h>

#include "core/failure.h"
#include "home/home.h"
#include "home/list_path.h"
#include "net/bad_hosts.h"
#include "platform/os_error.h"
#include "support/sha256.h"
#include "support/temp_dir.h"
#include "support/test_http_server.h"

namespace tolvek {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::Reply;
using test::TestHttpServer;
using test::write_text;

// Start of the message for a file that cannot be moved or deleted. The tests append the listed
// path, or the full path where the player's own file is the one that cannot move.
constexpr std::string_view busy = "Файл занят. Закрой игру и попробуй ещё раз: ";

using test::sha256_of;

// Changes ASCII letters only, which is enough for hex digests: "ab12" becomes "AB12".
std::string upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// Marks a file or folder immutable for its lifetime: nothing can rename, delete or replace it
// (or, for a folder, any entry in it), even for root, which ignores permission bits. Not every
// file system or container allows it; `applied()` says whether it took.
class Immutable {
public:
    explicit Immutable(const fs::path& path) : m_path(path) { m_applied = set(true); }
    // Clears the attribute only if it was set here. It has to go before the folder is deleted, so
    // a guard inside a loop must end with its round, ahead of the next remove_all().
    ~Immutable() {
        if (m_applied)
            set(false);
    }
    // A copy would clear the attribute in its destructor while the first guard still relies on it.
    Immutable(const Immutable&) = delete;
    Immutable& operator=(const Immutable&) = delete;
    bool applied() const { return m_applied; }

private:
    bool set(bool on) {
        // Read access is enough for the two ioctls, and an immutable file cannot be opened for
        // writing when the attribute is to be cleared. O_NONBLOCK keeps the open from waiting on a
        // fifo.
        int fd = ::open(m_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return false;
        int flags = 0;
        bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        if (done) {
            // Changes one bit of the flags just read, so the file's other attributes stay as they
            // were.
            flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        ::close(fd);
        return done;
    }

    fs::path m_path;
    bool m_applied = false;
};

// A macro because GTEST_SKIP() returns from the function it stands in; in a helper it would leave
// only the helper. Inside a loop it ends the whole test, not just the case.
#define SKIP_UNLESS_IMMUTABLE(guard)                                                               \
    if (!(guard).applied())                                                                        \
    GTEST_SKIP() << "the file system here refuses the immutable attribute"

class FileSyncTest : public test::TempDirTest {
protected:
    // The record of bad hosts lives outside the fixture and would outlast a test. Clearing it on
    // both sides keeps one test's failed downloads from affecting how another test reaches its
    // server.
    void SetUp() override { clear_bad_hosts(); }
    void TearDown() override { clear_bad_hosts(); }

    fs::path home() const { return dir() / "home"; }
    fs::path game(std::string_view relative) const {
        return minecraft_dir(home()) / std::string(relative);
    }
    // Built by hand and not with originals_path() or backup_path(), so the tests also pin down the
    // layout on disk. For backups the caller adds the number, as in "config/a.cfg.1".
    fs::path originals(std::string_view relative) const {
        return home() / "originals" / std::string(relative);
    }
    fs::path backups(std::string_view relative) const {
        return home() / "backups" / std::string(relative);
    }

    // A listed file whose bytes the test server holds at "/" + path (its checksum in capitals,
    // which must compare equal to the lower-case digests).
    FileEntry listed(const std::string& path, const std::string& bytes) {
        // The address is a running number, "/0", "/1" and so on, independent of the listed path.
        // Entries with equal paths, equal bytes or a forbidden path thus still have addresses of
        // their own, and requests() can count over all of them.
        std::string served = std::string("/").append(std::to_string(m_served++));
        m_server.on(served, Reply{.body = bytes});
        FileEntry entry;
        entry.path = path;
        entry.source.url = m_server.url(served);
        entry.source.sha256 = upper(sha256_of(bytes));
        entry.source.size = bytes.size();
        return entry;
    }
    // A listed file whose address answers 404.
    FileEntry missing_on_server(const std::string& path) {
        FileEntry entry;
        entry.path = path;
        entry.source.url = m_server.url("/missing");
        // Checksum and size agree with each other (12 bytes), so the entry is well formed and
        // fails only when it is downloaded.
        entry.source.sha256 = sha256_of("never served");
        entry.source.size = 12;
        return entry;
    }
    static Addon addon(std::string id, std::vector<FileEntry> files) {
        Addon a;
        a.id = id;
        // Differs from the id, so a test can tell which of the two a failure reports.
        a.name = "Add-on " + id;
        a.files = std::move(files);
        return a;
    }

    Result<SyncOutcome> sync(const std::vector<FileEntry>& core,
                             const std::vector<Addon>& addons = {}) {
        // Reports pile up over several calls; a test that looks at one sync alone clears them
        // first.
        return sync_files(
            core, addons, [this](Progress p) { reports.push_back(std::move(p)); }, home(), state);
    }
    void manage(const std::string& path, const std::string& bytes) {
        // Records a path as installed by the launcher, in memory only; neither the file nor the
        // stored state is written. `bytes` are what the launcher is said to have put there, so a
        // file with other bytes at the path stands for a player's change.
        state.files[list_path_key(path)] = Managed{path, sha256_of(bytes)};
    }
    std::size_t requests() const {
        // Sums the requests to the numbered addresses; "/missing" is not among them. Tests compare
        // the sum before and after a sync, and an address added in between starts at zero, so it
        // does not disturb the difference.
        std::size_t count = 0;
        for (int i = 0; i < m_served; ++i)
            count += m_server.request_count(std::string("/").append(std::to_string(i)));
        return count;
    }
    std::vector<Progress> file_reports() const {
        std::vector<Progress> out;
        for (const Progress& p : reports)
            if (p.stage == "files")
                out.push_back(p);
        return out;
    }

    test::WithoutProxy m_no_proxy;
    TestHttpServer m_server;
    // The next free address number, and so also the count of addresses that requests() goes
    // through.
    int m_served = 0;
    State state;
    std::vector<Progress> reports;
};

TEST_F(FileSyncTest, FreshFolderDownloadsEverythingThenASecondSyncOnlyHashes) {
    // The jar is listed before the config on purpose: the reports expected below come in key
    // order, not in the list's order.
    std::vector<FileEntry> core = {listed("mods/b.jar", "bee"), listed("config/a.cfg", "ay")};
    std::vector<Addon> addons = {addon("x", {listed("resourcepacks/x.zip", "ex")})};

    auto first = sync(core, addons);
    ASSERT_TRUE(first) << first.error().text;
    // Reads as no failures, no warning, three files updated and none removed.
    EXPECT_EQ(*first, (SyncOutcome{{}, std::nullopt, 3, 0}));
    EXPECT_EQ(read_text(game("config/a.cfg")), "ay");
    EXPECT_EQ(read_text(game("mods/b.jar")), "bee");
    EXPECT_EQ(read_text(game("resourcepacks/x.zip")), "ex");
    // Key order, one report per download, positions counted over the whole map.
    std::vector<Progress> expected = {{"files", "Обновляю config/a.cfg", 0, 3},
                                      {"files", "Обновляю mods/b.jar", 1, 3},
                                      {"files", "Обновляю resourcepacks/x.zip", 2, 3}};
    EXPECT_EQ(file_reports(), expected);
    // No player's file stood in the way, so neither folder may have been created.
    EXPECT_FALSE(fs::exists(home() / "originals"));
    EXPECT_FALSE(fs::exists(home() / "backups"));
    EXPECT_EQ(state.files.at("mods/b.jar"), (Managed{"mods/b.jar", sha256_of("bee")}));
    EXPECT_EQ(load_state(home()), state);

    reports.clear();
    std::size_t before = requests();
    auto second = sync(core, addons);
    ASSERT_TRUE(second) << second.error().text;
    // With every file in line the outcome is the empty one, and no request and no progress report
    // may occur.
    EXPECT_EQ(*second, SyncOutcome{});
    EXPECT_EQ(requests(), before);
    EXPECT_TRUE(reports.empty());
}

// Digests that a caller began before the sync serve the check pass when they are of its paths in
// its order; any others are left aside and the files are hashed again.
TEST_F(FileSyncTest, DigestsBegunBeforeTheSyncServeOnlyTheSamePaths) {
    std::vector<FileEntry> core = {listed("mods/b.jar", "bee"), listed("config/a.cfg", "ay")};
    std::vector<Addon> addons = {addon("x", {listed("resourcepacks/x.zip", "ex")})};
    ASSERT_TRUE(sync(core, addons));
    const std::vector<fs::path> paths = wanted_game_paths(core, addons, home());
    // The paths come sorted by key, with core and add-on files in one sequence. Digests have to be
    // begun in this order to be of use.
    EXPECT_EQ(paths, (std::vector<fs::path>{game("config/a.cfg"), game("mods/b.jar"),
                                            game("resourcepacks/x.zip")}));

    const std::size_t before = requests();
    HashAhead same(paths, paths.size());
    auto unchanged = sync_files(core, addons, ignore_progress(), home(), state, &same);
    ASSERT_TRUE(unchanged) << unchanged.error().text;
    EXPECT_EQ(*unchanged, SyncOutcome{});
    EXPECT_EQ(requests(), before);

    // In another order they are not used: the player's change under mods/ is seen and undone.
    HashAhead other(std::vector<fs::path>(paths.rbegin(), paths.rend()), paths.size());
    // Reversing three paths leaves mods/b.jar in the middle, and its digest may have been taken
    // before this write. A sync that accepted it by position could see the old bytes and miss the
    // change.
    write_text(game("mods/b.jar"), "the player's bee");
    auto changed = sync_files(core, addons, ignore_progress(), home(), state, &other);
    ASSERT_TRUE(changed) << changed.error().text;
    EXPECT_EQ(changed->updated, 1u);
    EXPECT_EQ(read_text(game("mods/b.jar")), "bee");

    // A wanted set that cannot be made has no paths.
    EXPECT_EQ(wanted_game_paths({listed("mods/c.jar", "c"), listed("MODS/C.jar", "c")}, {}, home()),
              std::vector<fs::path>{});
}

// Both decision tables on one file: what stands at the path, what the state says, whether an
// original is kept already; then what is downloaded, what stands where afterwards.
TEST_F(FileSyncTest, CheckAndInstallTables) {
    const std::string listed_bytes = "listed";
    // An unset optional means that there is no such file or no such record, both before the sync
    // and after it. `downloads` is checked as exactly one request or none.
    struct Case {
        std::string name;
        std::string path;
        std::optional<std::string> present;
        std::optional<std::string> managed; // the bytes whose checksum the record holds
        std::optional<std::string> original;
        bool downloads;
        std::string after; // at the path
        std::optional<std::string> original_after;
        std::optional<std::string> backup_after; // at backups/{path}.1
        std::uint64_t updated;
    };
    // The rows follow from a few rules. Bytes equal to the list are never downloaded. A player's
    // unmanaged file is kept in originals/, or in backups/ when an original is already there: with
    // "old" kept, "mine" goes to config/a.cfg.1. A managed file that differs from both its record
    // and the list is backed up before it is replaced, while one equal to its record is replaced
    // without a backup. With an unchanged list, a player's edit stays under config/ but is
    // replaced under mods/.
    const Case cases[] = {
        {"missing, not managed", "config/a.cfg", {}, {}, {}, true, "listed", {}, {}, 1},
        {"missing, managed (player deleted it)",
         "config/a.cfg",
         {},
         "listed",
         {},
         true,
         "listed",
         {},
         {},
         1},
        {"player's file equal to the list",
         "config/a.cfg",
         "listed",
         {},
         {},
         false,
         "listed",
         "listed",
         {},
         0},
        {"player's equal file, an original already kept",
         "config/a.cfg",
         "listed",
         {},
         "old",
         false,
         "listed",
         "old",
         {},
         0},
        {"managed and in line", "config/a.cfg", "listed", "listed", {}, false, "listed", {}, {}, 0},
        {"managed, list changed to what is there",
         "config/a.cfg",
         "listed",
         "old",
         {},
         false,
         "listed",
         {},
         {},
         0},
        {"managed, changed by the player, list unchanged",
         "config/a.cfg",
         "mine",
         "listed",
         {},
         false,
         "mine",
         {},
         {},
         0},
        {"the same under mods/", "mods/a.jar", "mine", "listed", {}, true, "listed", {}, "mine", 1},
        {"managed, untouched, list changed",
         "config/a.cfg",
         "old",
         "old",
         {},
         true,
         "listed",
         {},
         {},
         1},
        {"managed, changed, list changed",
         "config/a.cfg",
         "mine",
         "old",
         {},
         true,
         "listed",
         {},
         "mine",
         1},
        {"player's own differing file",
         "config/a.cfg",
         "mine",
         {},
         {},
         true,
         "listed",
         "mine",
         {},
         1},
        {"player's own file, an original already kept",
         "config/a.cfg",
         "mine",
         {},
         "old",
         true,
         "listed",
         "old",
         "mine",
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Files and state are reset together; a record left from the last case would turn this
        // case's player's file into a managed one.
        fs::remove_all(home());
        state = State{};
        if (c.present)
            write_text(game(c.path), *c.present);
        if (c.managed)
            manage(c.path, *c.managed);
        if (c.original)
            write_text(originals(c.path), *c.original);
        // Stores the prepared records, so that disk and memory agree when the sync begins.
        ASSERT_TRUE(save_state(state, home()));
        std::size_t before = requests();

        auto outcome = sync({listed(c.path, listed_bytes)});
        ASSERT_TRUE(outcome) << outcome.error().text;
        EXPECT_EQ(outcome->updated, c.updated);
        EXPECT_EQ(requests() - before, c.downloads ? 1u : 0u);
        EXPECT_EQ(read_text(game(c.path)), c.after);
        // Compared in both directions: an original that should not exist fails the row just as a
        // missing one does.
        EXPECT_EQ(fs::exists(originals(c.path)), c.original_after.has_value());
        if (c.original_after) {
            EXPECT_EQ(read_text(originals(c.path)), *c.original_after);
        }
        fs::path backup = backups(c.path + ".1");
        EXPECT_EQ(fs::exists(backup), c.backup_after.has_value());
        if (c.backup_after) {
            EXPECT_EQ(read_text(backup), *c.backup_after);
        }
        // A replaced file is backed up once, so number 2 must stay free.
        EXPECT_FALSE(fs::exists(backups(c.path + ".2")));
        // Whatever stands at the path, the record now holds the listed checksum.
        EXPECT_EQ(state.files.at(list_path_key(c.path)),
                  (Managed{c.path, sha256_of(listed_bytes)}));
        EXPECT_EQ(load_state(home()), state);
    }
}

TEST_F(FileSyncTest, RemovalGivesPathsBackToThePlayer) {
    // Four managed paths are missing from the new list, each in another condition: unchanged,
    // edited by the player, holding a kept original, and already deleted.
    write_text(game("config/untouched.cfg"), "ours");
    manage("config/untouched.cfg", "ours");
    write_text(game("config/changed.cfg"), "edited");
    manage("config/changed.cfg", "ours");
    // Takes number 1, so the edited file has to go to number 2 without overwriting this backup.
    write_text(backups("config/changed.cfg.1"), "earlier backup");
    write_text(game("config/taken.cfg"), "ours");
    manage("config/taken.cfg", "ours");
    write_text(originals("config/taken.cfg"), "player's");
    manage("config/gone.cfg", "ours"); // the player deleted it meanwhile
    std::vector<FileEntry> core = {listed("config/kept.cfg", "k")};

    auto outcome = sync(core);
    ASSERT_TRUE(outcome) << outcome.error().text;
    // One file updated, config/kept.cfg, and four removed: the path whose file was already gone
    // counts too, because its record is dropped.
    EXPECT_EQ(*outcome, (SyncOutcome{{}, std::nullopt, 1, 4}));
    EXPECT_FALSE(fs::exists(game("config/untouched.cfg")));
    EXPECT_FALSE(fs::exists(game("config/gone.cfg")));
    EXPECT_EQ(read_text(backups("config/changed.cfg.2")), "edited");
    EXPECT_EQ(read_text(backups("config/changed.cfg.1")), "earlier backup");
    EXPECT_FALSE(fs::exists(game("config/changed.cfg")));
    EXPECT_EQ(read_text(game("config/taken.cfg")), "player's");
    EXPECT_FALSE(fs::exists(originals("config/taken.cfg")));
    EXPECT_EQ(state.files.size(), 1u);
    EXPECT_TRUE(state.files.contains("config/kept.cfg"));
    EXPECT_EQ(load_state(home()), state);
}

// What a sync killed between moving an original and recording the move leaves: an original
// whose path the state does not manage.
TEST_F(FileSyncTest, OriginalsLeftWithoutARecordGoBack) {
    // Four cases: the path is free, so the original returns; the path holds the same bytes, so the
    // spare original is deleted; the path holds other bytes, so both stay; the path is managed, so
    // the original waits until the launcher gives the path up.
    write_text(originals("config/back.cfg"), "player's");
    write_text(originals("config/copy.cfg"), "same");
    write_text(game("config/copy.cfg"), "same");
    write_text(originals("config/other.cfg"), "player's other");
    write_text(game("config/other.cfg"), "something else");
    write_text(originals("config/managed.cfg"), "player's managed");
    manage("config/managed.cfg", "ours");
    write_text(game("config/managed.cfg"), "ours");
    std::vector<FileEntry> core = {listed("config/managed.cfg", "ours")};

    auto outcome = sync(core);
    ASSERT_TRUE(outcome) << outcome.error().text;
    // Putting originals back counts neither as an update nor as a removal.
    EXPECT_EQ(*outcome, SyncOutcome{});
    EXPECT_EQ(read_text(game("config/back.cfg")), "player's");
    EXPECT_FALSE(fs::exists(originals("config/back.cfg")));
    EXPECT_EQ(read_text(game("config/copy.cfg")), "same");
    EXPECT_FALSE(fs::exists(originals("config/copy.cfg")));
    // Neither can take the other's place: both stay.
    EXPECT_EQ(read_text(game("config/other.cfg")), "something else");
    EXPECT_EQ(read_text(originals("config/other.cfg")), "player's other");
    EXPECT_EQ(read_text(originals("config/managed.cfg")), "player's managed");
}

// The packs the options line is in step with are kept before a sync changes them, so that the
// line's update still finds the change when this sync stops or is killed before it.
TEST_F(FileSyncTest, PacksInStepWithTheLineAreKeptBeforeTheFirstPackChange) {
    // The second pack lies in a sub-folder of resourcepacks/. Installing it must not write
    // resource_packs.json, as the check after the first sync shows.
    std::vector<FileEntry> core = {listed("config/a.cfg", "a"),
                                   listed("resourcepacks/sub/deep.zip", "deep")};
    ASSERT_TRUE(sync(core));
    EXPECT_FALSE(fs::exists(home() / "resource_packs.json")) << "no pack the line names changed";

    write_text(game("resourcepacks/old.zip"), "old");
    // This pack is managed but not listed, so the next sync removes it while it adds new.zip.
    manage("resourcepacks/old.zip", "old");
    core.push_back(listed("resourcepacks/new.zip", "new"));
    ASSERT_TRUE(sync(core));
    // The file holds the set from before the sync: old.zip is in it although it is deleted by now,
    // and new.zip is not.
    EXPECT_EQ(read_text(home() / "resource_packs.json"), R"(["old.zip"])");
    EXPECT_FALSE(fs::exists(game("resourcepacks/old.zip")));
    EXPECT_EQ(read_text(game("resourcepacks/new.zip")), "new");
}

TEST_F(FileSyncTest, FailedAddonIsReportedOnceAndTheRestGoesOn) {
    std::vector<FileEntry> core = {listed("mods/core.jar", "core")};
    // The add-on's config comes first in key order and downloads; its jar fails; neither is placed.
    std::vector<Addon> addons = {
        addon("bad", {missing_on_server("mods/bad.jar"), listed("config/bad.cfg", "b"),
                      missing_on_server("scripts/bad.zs")}),
        addon("good", {listed("mods/good.jar", "good")}),
    };

    auto outcome = sync(core, addons);
    ASSERT_TRUE(outcome) << outcome.error().text;
    ASSERT_EQ(outcome->failures.size(), 1u);
    EXPECT_EQ(outcome->failures[0].id, "bad");
    EXPECT_EQ(outcome->failures[0].name, "Add-on bad");
    EXPECT_TRUE(outcome->failures[0].error.starts_with("mods/bad.jar: "))
        << outcome->failures[0].error;
    // core.jar and good.jar. The failed add-on's config was downloaded but never placed, so it
    // does not count.
    EXPECT_EQ(outcome->updated, 2u);
    EXPECT_EQ(read_text(game("mods/core.jar")), "core");
    EXPECT_EQ(read_text(game("mods/good.jar")), "good");
    EXPECT_FALSE(fs::exists(game("config/bad.cfg")));
    EXPECT_FALSE(state.files.contains("config/bad.cfg"));
    // The finished download stays in tmp/ under its checksum's name, although the add-on as a
    // whole failed.
    EXPECT_TRUE(fs::exists(home() / "tmp" / ("dl-" + sha256_of("b"))));
    // The failed add-on's later file is not even tried.
    EXPECT_EQ(m_server.request_count("/missing"), 1u);
    // One string for each failed add-on: its name, then the error in brackets.
    EXPECT_EQ(format_addon_failures(outcome->failures),
              std::vector<std::string>{"Add-on bad (" + outcome->failures[0].error + ")"});
}

TEST_F(FileSyncTest, FailedCoreDownloadStopsBeforeAnythingIsPlaced) {
    // In key order the good config comes first, then the failing jar. The config is therefore
    // already in tmp/ when the sync stops, yet not in the game folder: placing starts only after
    // the core downloads have succeeded.
    std::vector<FileEntry> core = {listed("config/a.cfg", "a"), missing_on_server("mods/b.jar"),
                                   listed("mods/c.jar", "c")};
    auto outcome = sync(core);
    ASSERT_FALSE(outcome);
    EXPECT_TRUE(failure_text(outcome.error()).starts_with("mods/b.jar: "))
        << failure_text(outcome.error());
    EXPECT_FALSE(fs::exists(game("config/a.cfg")));
    EXPECT_TRUE(fs::exists(home() / "tmp" / ("dl-" + sha256_of("a"))));
    EXPECT_TRUE(state.files.empty());
}

TEST_F(FileSyncTest, WantedSetIsCheckedBeforeAnyFileIsExamined) {
    // A player's unmanaged file at a listed path. Had the sync examined it, it would have been
    // moved to originals/, so the absence of that folder shows that the check came first.
    write_text(game("config/player.cfg"), "mine");
    struct Case {
        std::string name;
        std::vector<FileEntry> core;
        std::vector<Addon> addons;
        std::string error;
    };
    // Paths clash by key, not by spelling: "mods/Same.jar" and "mods\same.JAR" share one key, and
    // so do "./mods/a.jar" and "mods/a.jar". The message quotes the second entry as the list
    // spells it.
    const Case cases[] = {
        {"two add-ons, one key",
         {listed("config/player.cfg", "x")},
         {addon("a", {listed("mods/Same.jar", "1")}), addon("b", {listed("mods\\same.JAR", "2")})},
         "В списке файлов два раза указан mods\\same.JAR"},
        {"core and add-on, one key",
         {listed("./mods/a.jar", "1")},
         {addon("a", {listed("mods/a.jar", "2")})},
         "В списке файлов два раза указан mods/a.jar"},
        {"an add-on's path outside the allowed folders",
         {listed("config/player.cfg", "x")},
         {addon("a", {listed("../evil.jar", "1")})},
         "Недопустимый путь в списке файлов: ../evil.jar"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::size_t before = requests();
        auto outcome = sync(c.core, c.addons);
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error().text, c.error);
        EXPECT_EQ(requests(), before);
        EXPECT_FALSE(fs::exists(home() / "originals"));
        EXPECT_TRUE(state.files.empty());
    }
}

TEST_F(FileSyncTest, SecondEntryOfOneChecksumGetsACopy) {
    std::vector<FileEntry> core = {listed("config/a.cfg", "same"), listed("config/b.cfg", "same")};
    auto outcome = sync(core);
    ASSERT_TRUE(outcome) << outcome.error().text;
    EXPECT_EQ(outcome->updated, 2u);
    // The two entries have different addresses but one checksum, so the bytes are fetched once and
    // the second path is filled from a copy. The copy's temporary name must be gone afterwards.
    EXPECT_EQ(requests(), 1u);
    EXPECT_EQ(read_text(game("config/a.cfg")), "same");
    EXPECT_EQ(read_text(game("config/b.cfg")), "same");
    EXPECT_FALSE(fs::exists(home() / "tmp" / ("dl-" + sha256_of("same") + ".copy1")));
}

TEST_F(FileSyncTest, PathThatIsNoRegularFileFailsItsAddonWithoutBlocking) {
    fs::create_directories(game("mods"));
    // Opening a fifo for reading blocks until a writer comes, so a sync that simply opened this
    // path to hash it would hang here.
    ASSERT_EQ(::mkfifo(game("mods/pipe.jar").c_str(), 0644), 0);
    fs::create_directories(game("config/folder.cfg"));
    std::vector<Addon> addons = {addon("fifo", {listed("mods/pipe.jar", "p")}),
                                 addon("folder", {listed("config/folder.cfg", "f")})};
    auto outcome = sync({}, addons);
    ASSERT_TRUE(outcome) << outcome.error().text;
    ASSERT_EQ(outcome->failures.size(), 2u);
    // Failures follow the key order of the files, so config/folder.cfg comes before mods/pipe.jar
    // although the fifo's add-on is listed first.
    EXPECT_EQ(outcome->failures[0].id, "folder");
    EXPECT_EQ(outcome->failures[1].id, "fifo");
    EXPECT_TRUE(fs::is_fifo(game("mods/pipe.jar")));
}

// A file held by another program cannot be replaced or deleted; an immutable file or folder is
// how a test makes the rename or the deletion fail here (Linux lets busy files go).
TEST_F(FileSyncTest, FileThatCannotBePlacedLeavesThePlayersFileInPlace) {
    struct Case {
        std::string name;
        bool addon;
        bool lock_folder; // else the downloaded file is locked
        std::string error;
    };
    const std::string p = "config/a.cfg";
    // With the download locked the message carries the listed path. With the folder locked the
    // player's file cannot be moved out of it, and the message names that file by its full path.
    const Case cases[] = {
        {"core file, download cannot move", false, false, std::string(busy) + p},
        {"add-on file, download cannot move", true, false, std::string(busy) + p},
        {"core file, game folder read-only", false, true, std::string(busy) + game(p).string()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(home());
        state = State{};
        write_text(game(p), "mine");
        // Sorts before config/a.cfg, while mods/later.jar sorts after it. Together they show what
        // is placed before the failure and what after it.
        FileEntry before = listed("config/0.cfg", "zero");
        FileEntry entry = listed(p, "listed");
        // Puts the finished download where the sync keeps it, so that the very file it has to move
        // can be locked beforehand.
        write_text(home() / "tmp" / ("dl-" + sha256_of("listed")), "listed");
        Immutable locked(c.lock_folder ? game("config")
                                       : home() / "tmp" / ("dl-" + sha256_of("listed")));
        SKIP_UNLESS_IMMUTABLE(locked);
        std::vector<FileEntry> core = {listed("mods/later.jar", "later")};
        std::vector<Addon> addons;
        if (c.addon)
            addons.push_back(addon("x", {entry}));
        else
            core.push_back(entry);
        // Left out when the folder is locked, because then nothing could be placed in config/ and
        // this entry would fail first.
        if (!c.lock_folder)
            core.push_back(before);

        auto outcome = sync(core, addons);
        // An add-on's failure is reported and the sync goes on to later.jar; a core file's failure
        // ends the sync before it.
        if (c.addon) {
            ASSERT_TRUE(outcome) << outcome.error().text;
            ASSERT_EQ(outcome->failures.size(), 1u);
            EXPECT_EQ(outcome->failures[0].error, c.error);
            EXPECT_EQ(read_text(game("mods/later.jar")), "later");
        } else {
            ASSERT_FALSE(outcome);
            EXPECT_EQ(outcome.error().text, c.error);
            EXPECT_FALSE(fs::exists(game("mods/later.jar")));
        }
        // Whichever move failed, the player's file must stand at its path again, with nothing left
        // in originals/ and no record that claims the path.
        EXPECT_EQ(read_text(game(p)), "mine");
        EXPECT_FALSE(fs::exists(originals(p)));
        EXPECT_FALSE(state.files.contains(p));
        if (!c.lock_folder) {
            EXPECT_EQ(read_text(game("config/0.cfg")), "zero");
        }
        // What was placed before the failure is recorded, on disk too.
        EXPECT_EQ(load_state(home()), state);
    }
}

TEST_F(FileSyncTest, PackThatCannotBeRemovedOnlyWarns) {
    struct Case {
        std::string path;
        bool stops;
    };
    const Case cases[] = {
        {"resourcepacks/old.zip", false}, {"shaderpacks/old.zip", false}, {"config/old.cfg", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        fs::remove_all(home());
        state = State{};
        write_text(game(c.path), "ours");
        manage(c.path, "ours");
        // A second outdated file that can be deleted. It shows that a pack's failure does not keep
        // the other removals from being done.
        write_text(game("mods/zz-old.jar"), "ours");
        manage("mods/zz-old.jar", "ours");
        ASSERT_TRUE(save_state(state, home()));
        Immutable locked(game(c.path));
        SKIP_UNLESS_IMMUTABLE(locked);

        auto outcome = sync({});
        // The record stays with the file that could not be deleted. Without it the launcher would
        // later take its own file for the player's.
        EXPECT_TRUE(state.files.contains(list_path_key(c.path)));
        EXPECT_EQ(load_state(home()), state);
        // Only the two pack folders are treated mildly; the same failure under config/ ends the
        // sync with an error.
        if (c.stops) {
            ASSERT_FALSE(outcome);
            EXPECT_EQ(outcome.error().text, std::string(busy) + c.path);
            continue;
        }
        ASSERT_TRUE(outcome) << outcome.error().text;
        EXPECT_EQ(outcome->warning, std::string(busy) + c.path);
        EXPECT_EQ(outcome->removed, 1u);
        EXPECT_FALSE(fs::exists(game("mods/zz-old.jar")));
        // Only the locked pack is still recorded; the jar's record went with its file.
        EXPECT_EQ(state.files.size(), 1u);
    }
}

TEST_F(FileSyncTest, BackupsTakeTheFirstFreeNumber) {
    write_text(backups("config/a.cfg.1"), "1");
    write_text(backups("config/a.cfg.2"), "2");
    // Numbers 1 and 2 are taken, so 3 is next. The backslash in the listed path leads to the same
    // folder as a slash.
    EXPECT_EQ(backup_path(home(), "config\\a.cfg"), backups("config/a.cfg.3"));
    EXPECT_EQ(backup_path(home(), "config/b.cfg"), backups("config/b.cfg.1"));
    EXPECT_EQ(originals_path(home(), "./config/a.cfg"), originals("config/a.cfg"));
    // A path that leads out of the game folder gives a failure, not a path outside backups/.
    EXPECT_FALSE(backup_path(home(), "../a.cfg"));
}

TEST_F(FileSyncTest, MoveFileCreatesFoldersAndNamesTheBusySource) {
    write_text(dir() / "a", "a");
    ASSERT_TRUE(move_file(dir() / "a", dir() / "x" / "y" / "a"));
    EXPECT_EQ(read_text(dir() / "x" / "y" / "a"), "a");
    // A source that is not there is no busy file: the system's own failure names it.
    auto missing = move_file(dir() / "none", dir() / "b");
    ASSERT_FALSE(missing);
    // The whole error is compared, so kind and code must be those of ENOENT and not only the text,
    // which gets ": " and the source path at its end.
    Error expected = system_error(ENOENT);
    expected.text += ": " + (dir() / "none").string();
    EXPECT_EQ(missing.error(), expected);
}

// A name longer than the file system takes is no busy file either: the player reads the
// system's own text with the listed path, for a core file and an add-on's alike.
TEST_F(FileSyncTest, NameTooLongForTheFileSystemGivesTheSystemsText) {
    // The file name is 304 bytes long, more than the 255 that Linux file systems commonly allow.
    const std::string p = "mods/" + std::string(300, 'n') + ".jar";
    Error expected = system_error(ENAMETOOLONG);
    expected.text += ": " + p;

    auto core = sync({listed(p, "long")});
    ASSERT_FALSE(core);
    EXPECT_EQ(core.error(), expected);
    // The player's text is the error's own text, unchanged, and does not ask to close the game.
    EXPECT_EQ(user_error_message(core.error()), expected.text);

    fs::remove_all(home());
    state = State{};
    auto outcome = sync({listed("mods/short.jar", "short")}, {addon("x", {listed(p, "long")})});
    ASSERT_TRUE(outcome) << outcome.error().text;
    ASSERT_EQ(outcome->failures.size(), 1u);
    EXPECT_EQ(outcome->failures[0].error, expected.text);
    EXPECT_EQ(read_text(game("mods/short.jar")), "short");
}

// The list renames files by letter case only. The file at the recorded spelling is the one the
// key manages: it moves to the listed spelling with its original, and no second copy stays.
// Where both spellings hold distinct files, the launcher's goes and the other is the player's.
TEST_F(FileSyncTest, ARenameByLetterCaseMovesTheManagedFile) {
    // Foo.jar is managed and has a kept original; Same.cfg is managed and changes only its
    // spelling; Bar.jar is managed and stands beside a player's bar.jar. The last pair needs a
    // file system that tells upper from lower case.
    write_text(game("mods/Foo.jar"), "foo 1");
    manage("mods/Foo.jar", "foo 1");
    write_text(originals("mods/Foo.jar"), "player's foo");
    write_text(game("config/Same.cfg"), "same");
    manage("config/Same.cfg", "same");
    write_text(game("mods/Bar.jar"), "bar 1");
    manage("mods/Bar.jar", "bar 1");
    write_text(game("mods/bar.jar"), "player's bar");
    std::vector<FileEntry> core = {listed("mods/foo.jar", "foo 2"),
                                   listed("config/same.cfg", "same"),
                                   listed("mods/bar.jar", "bar 2")};

    auto outcome = sync(core);
    ASSERT_TRUE(outcome) << outcome.error().text;
    // foo.jar and bar.jar got new bytes. same.cfg was only renamed and does not count.
    EXPECT_EQ(outcome->updated, 2u);
    EXPECT_FALSE(fs::exists(game("mods/Foo.jar")));
    EXPECT_EQ(read_text(game("mods/foo.jar")), "foo 2");
    EXPECT_FALSE(fs::exists(game("config/Same.cfg")));
    EXPECT_EQ(read_text(game("config/same.cfg")), "same");
    // The key is the same for both spellings, so the entry is found again; the path stored in it
    // must change to the listed spelling.
    EXPECT_EQ(state.files.at("mods/foo.jar"), (Managed{"mods/foo.jar", sha256_of("foo 2")}));
    EXPECT_EQ(state.files.at("config/same.cfg"), (Managed{"config/same.cfg", sha256_of("same")}));
    EXPECT_FALSE(fs::exists(originals("mods/Foo.jar")));
    EXPECT_EQ(read_text(originals("mods/foo.jar")), "player's foo");
    EXPECT_FALSE(fs::exists(game("mods/Bar.jar")));
    EXPECT_EQ(read_text(game("mods/bar.jar")), "bar 2");
    // The player's file stood at the listed spelling without being managed, so it is kept as an
    // original. Bar.jar still matched its record and went without a backup, as the next check
    // shows.
    EXPECT_EQ(read_text(originals("mods/bar.jar")), "player's bar");
    EXPECT_FALSE(fs::exists(home() / "backups"));
    EXPECT_EQ(load_state(home()), state);

    // An empty list gives all three paths up. Two have originals that return under the new
    // spelling; same.cfg has none and is deleted.
    ASSERT_TRUE(sync({}));
    EXPECT_EQ(read_text(game("mods/foo.jar")), "player's foo");
    EXPECT_EQ(read_text(game("mods/bar.jar")), "player's bar");
    EXPECT_FALSE(fs::exists(game("config/same.cfg")));
}

// A game sub-folder on another file system (here tmpfs under /dev/shm): every move into and out
// of it crosses file systems, by a copy in the target's folder renamed into place.
TEST_F(FileSyncTest, AFolderOnAnotherFileSystemIsReachedByCopies) {
    test::TempDir other("/dev/shm");
    // The parent folder must exist before the link can be made in it.
    fs::create_directories(minecraft_dir(home()));
    fs::create_directory_symlink(other.path(), game("resourcepacks"));
    struct stat here {};
    struct stat there {};
    ASSERT_EQ(::stat(minecraft_dir(home()).c_str(), &here), 0);
    ASSERT_EQ(::stat(other.path().c_str(), &there), 0);
    // On a single file system a plain rename would succeed and the copying would never be tested.
    if (here.st_dev == there.st_dev)
        GTEST_SKIP() << "/dev/shm lies on the same file system here";
    write_text(game("resourcepacks/own.zip"), "player's pack");
    write_text(game("resourcepacks/same.zip"), "same");
    std::vector<FileEntry> core = {listed("resourcepacks/own.zip", "listed pack"),
                                   listed("resourcepacks/new.zip", "new"),
                                   listed("resourcepacks/same.zip", "same")};

    auto outcome = sync(core);
    ASSERT_TRUE(outcome) << outcome.error().text;
    // own.zip and new.zip. same.zip already held the listed bytes, so it stays in place and only a
    // copy of it goes to originals/.
    EXPECT_EQ(outcome->updated, 2u);
    EXPECT_EQ(read_text(game("resourcepacks/own.zip")), "listed pack");
    EXPECT_EQ(read_text(game("resourcepacks/new.zip")), "new");
    EXPECT_EQ(read_text(originals("resourcepacks/own.zip")), "player's pack");
    EXPECT_EQ(read_text(originals("resourcepacks/same.zip")), "same");

    outcome = sync({});
    ASSERT_TRUE(outcome) << outcome.error().text;
    // All three paths are given up: two get their originals back and new.zip is deleted.
    EXPECT_EQ(outcome->removed, 3u);
    EXPECT_EQ(read_text(game("resourcepacks/own.zip")), "player's pack");
    EXPECT_EQ(read_text(game("resourcepacks/same.zip")), "same");
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(other.path()))
        names.insert(entry.path().filename().string());
    // Comparing the folder's complete contents also finds a temporary copy under a name the test
    // does not know.
    EXPECT_EQ(names, (std::set<std::string>{"own.zip", "same.zip"})) << "no copy left behind";
    EXPECT_TRUE(fs::is_empty(home() / "originals" / "resourcepacks"));
}

// A player's symbolic link that leads nowhere stands at a listed path: it is the player's like
// any file, kept in originals/ (as a link) and put back when the path is given up.
TEST_F(FileSyncTest, APlayersLinkThatLeadsNowhereIsKeptAsAnOriginal) {
    fs::create_directories(game("config"));
    // fs::exists() follows links and answers false for this one, so a check made with it would
    // take the path for free and lose the player's link.
    fs::create_symlink("nowhere/at/all.cfg", game("config/link.cfg"));
    std::vector<FileEntry> core = {listed("config/link.cfg", "listed")};

    auto outcome = sync(core);
    ASSERT_TRUE(outcome) << outcome.error().text;
    EXPECT_EQ(read_text(game("config/link.cfg")), "listed");
    ASSERT_TRUE(fs::is_symlink(originals("config/link.cfg")));
    // The target is relative and must come through unchanged: rewritten for originals/, it would
    // point elsewhere once the link is back in the game folder.
    EXPECT_EQ(fs::read_symlink(originals("config/link.cfg")), "nowhere/at/all.cfg");

    ASSERT_TRUE(sync({}));
    ASSERT_TRUE(fs::is_symlink(game("config/link.cfg")));
    EXPECT_EQ(fs::read_symlink(game("config/link.cfg")), "nowhere/at/all.cfg");
    // Asked with is_symlink(), since exists() would be false for this link even if it were still
    // there.
    EXPECT_FALSE(fs::is_symlink(originals("config/link.cfg")));
}

} // namespace
} // namespace tolvek
