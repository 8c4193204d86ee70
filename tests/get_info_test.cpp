/*
 * Exercises read_info, which builds the reply from the home folder it is given, and get_info,
 * which finds the home itself and answers compact JSON. The tests write settings, state and
 * manifest through the launcher's own save functions, or damaged bytes directly, into a temporary
 * home and compare the reply with literal values. Installed memory is process-wide state, so the
 * fixture pins it and no expected number depends on the machine. Records and files on disk are set
 * up separately, because an addon counts as installed only when both are there.
 */
#include "commands/get_info.h"

#include <algorithm>
#include <functional>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "commands/commands.h"
#include "home/home.h"
#include "platform/platform.h"
#include "support/manifests.h"
#include "support/temp_dir.h"

namespace tolvek {
namespace {

using test::write_text;

// Counted in KiB, the unit platform takes: 16 * gib is 16777216 KiB, which the reply shows as
// 16384 MB.
constexpr std::uint64_t gib = 1024 * 1024;

// Pins the installed memory for a test and restores the real answer after.
class MemoryIs {
public:
    // An empty optional stands for a question the system could not answer, which is a different
    // input from 0.
    explicit MemoryIs(std::optional<std::uint64_t> kib) {
        platform::set_installed_memory_for_tests(kib);
    }
    // Takes back any pin and does not bring back an earlier one. Once a MemoryIs inside a test
    // ends, the fixture's 16 GiB no longer holds, so later reads in that test need a pin of their
    // own.
    ~MemoryIs() { platform::reset_installed_memory_for_tests(); }
};

// The server name given here is the one the tests expect back in the reply.
Manifest manifest_with(std::vector<Addon> addons) {
    Manifest manifest = test::minimal_manifest("play.example.org");
    manifest.addons = std::move(addons);
    return manifest;
}

// Sets just the path and the size; the rest of the entry keeps its defaults.
FileEntry file(std::string path, std::uint64_t size) {
    FileEntry entry;
    entry.path = std::move(path);
    entry.source.size = size;
    return entry;
}

Addon addon(std::string id, std::string name, std::vector<FileEntry> files) {
    Addon made;
    made.id = std::move(id);
    made.name = std::move(name);
    made.files = std::move(files);
    return made;
}

// GoogleTest builds a new fixture object for each test, so the memory is pinned again before each
// body runs.
class GetInfoTest : public test::TempDirTest {
protected:
    MemoryIs m_memory{16 * gib};

    // Records `path` as placed by the launcher and, when `on_disk`, puts it in the game folder.
    void place(State& state, const std::string& path, bool on_disk) {
        // Records are keyed by lower-case paths with forward slashes, so "shaderpacks\win.zip" is
        // stored as "shaderpacks/win.zip". The file on disk gets the same name, which matters
        // where file names are case-sensitive.
        std::string key = path;
        std::replace(key.begin(), key.end(), '\\', '/');
        // The parameter is unsigned char because std::tolower is undefined for negative values,
        // which a plain char can hold for non-ASCII bytes.
        std::transform(key.begin(), key.end(), key.begin(),
                       [](unsigned char c) { return std::tolower(c); });
        state.files[key] = Managed{key, std::string(64, 'a')};
        if (on_disk)
            write_text(minecraft_dir(dir()) / key, "x");
    }
};

TEST_F(GetInfoTest, FirstStartShowsNothingInstalled) {
    // Nothing has been saved yet, so the values come from the defaults and from the pinned memory.
    const InfoReply info = read_info(dir());
    EXPECT_EQ(info.home, dir().string());
    EXPECT_EQ(info.settings, default_settings());
    EXPECT_EQ(info.ram_mb, 16384U);
    EXPECT_EQ(info.good_memory, 8192U);
    EXPECT_EQ(info.max_memory, 13312U);
    EXPECT_FALSE(info.installed);
    EXPECT_EQ(info.server, "");
    EXPECT_TRUE(info.news.empty());
    // The last test has the same literal inside its JSON, so a new launcher version changes both.
    EXPECT_EQ(info.launcher_version, "0.1.0");
    EXPECT_TRUE(info.addons.empty());
}

// The answer leaves the list's own files out, but a list with a damaged file entry is still no
// list.
TEST_F(GetInfoTest, HomeThatIsNotUtf8IsShownWithReplacementMarks) {
    // 0xFF can never occur in UTF-8. That single byte becomes one U+FFFD, the bytes EF BF BD, and
    // the rest of the path stays as it was.
    const InfoReply info = read_info(dir() / "game\xFF");
    EXPECT_EQ(info.home, (dir() / "game").string() + "\xEF\xBF\xBD");
}

TEST_F(GetInfoTest, DamagedListShowsNoList) {
    // The good list is read back first, so the empty answer below is due to the damage and not to
    // a list that never loaded.
    ASSERT_TRUE(save_manifest(dir(), manifest_with({addon("a", "A", {})})));
    ASSERT_EQ(read_info(dir()).addons.size(), 1U);
    // The text is well-formed JSON and addon "a" is in order. The one bad value is the negative
    // size in the top-level files, and it costs the whole list, server and addons included.
    write_text(
        dir() / "manifest.json",
        R"({"server": "s", "prism": {"version": "1"}, "java": {"version": "2"}, "base": {"version": "3"},)"
        R"( "files": [{"path": "mods/a.jar", "size": -1}], "addons": [{"id": "a", "name": "A", "files": []}]})");
    const InfoReply info = read_info(dir());
    EXPECT_EQ(info.server, "");
    EXPECT_TRUE(info.addons.empty());
}

// A home file that is no regular file, or too large, is one that cannot be read: the backup or
// the default stands in, and nothing waits on a FIFO or reads a device.
TEST_F(GetInfoTest, HomeFilesThatCannotBeReadFallBack) {
    const char* names[] = {"settings.json", "state.json", "manifest.json"};
    // The makers return void, as ASSERT_EQ requires of the function it is used in. They expect a
    // free path: mkfifo fails on an existing name and create_symlink throws.
    const std::vector<std::pair<std::string, std::function<void(const std::filesystem::path&)>>>
        kinds = {
            {"FIFO",
             [](const std::filesystem::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
            {"link to /dev/zero",
             [](const std::filesystem::path& p) {
                 std::filesystem::create_symlink("/dev/zero", p);
             }},
            {"larger than the limit",
             [](const std::filesystem::path& p) {
                 // resize_file works only on an existing file, so an empty one is made first and
                 // then stretched to 64 MiB plus one byte.
                 write_text(p, "");
                 std::filesystem::resize_file(p, std::uint64_t{64} * 1024 * 1024 + 1);
             }},
        };
    for (const auto& [kind, make] : kinds) {
        SCOPED_TRACE(kind);
        // Clears what the previous round left, so that the saves below do not meet its FIFO, link
        // or oversized file.
        for (const char* name : names)
            std::filesystem::remove(dir() / name);
        Settings saved = default_settings();
        saved.memory_mb = 6000;
        ASSERT_TRUE(save_settings_file(dir() / "settings.json", saved));
        ASSERT_TRUE(save_manifest(dir(), manifest_with({addon("a", "A", {})})));
        // Saved again with other bytes (the same bytes are not written again), so that the
        // backups hold the records above.
        Settings later = saved;
        later.memory_mb = 7000;
        ASSERT_TRUE(save_settings_file(dir() / "settings.json", later));
        Manifest newer = manifest_with({addon("b", "B", {})});
        newer.revision += 1;
        ASSERT_TRUE(save_manifest(dir(), newer));
        for (const char* name : names) {
            std::filesystem::remove(dir() / name);
            make(dir() / name);
        }
        const InfoReply info = read_info(dir());
        // 6000 is the first save and 7000 the second, so this value shows that the backup was
        // read.
        EXPECT_EQ(info.settings.memory_mb, 6000U);
        EXPECT_EQ(info.server, "play.example.org");
        EXPECT_EQ(info.addons.size(), 1U);
        // No state was ever saved here, so there is no backup and the default, not ready, stands
        // in.
        EXPECT_FALSE(info.installed);
    }
}

TEST_F(GetInfoTest, InstalledNeedsReadyAndTheInstancesPackFile) {
    struct Case {
        std::string name;
        bool ready;
        int pack; // 0 none, 1 file, 2 folder
        bool installed;
    };
    const Case cases[] = {
        {"ready without mmc-pack.json", true, 0, false},
        {"mmc-pack.json without ready", false, 1, false},
        {"ready with mmc-pack.json", true, 1, true},
        {"ready with an entry named mmc-pack.json", true, 2, true},
        {"neither", false, 0, false},
    };
    const auto pack = instance_dir(dir()) / "mmc-pack.json";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Cases share one home, and the previous one may have left a file or a folder under this
        // name.
        std::filesystem::remove_all(pack);
        if (c.pack == 1)
            write_text(pack, "{}");
        // A folder is enough for a true answer: the check asks whether the name exists, not what
        // it is.
        if (c.pack == 2)
            std::filesystem::create_directories(pack);
        State state;
        state.ready = c.ready;
        ASSERT_TRUE(save_state(state, dir()));
        EXPECT_EQ(read_info(dir()).installed, c.installed);
    }
}

TEST_F(GetInfoTest, AddonViewsFollowTheListAndTheGameFolder) {
    Addon shaders = addon("shaders", "Шейдеры",
                          {file("shaderpacks/bsl.zip", 5), file("shaderpacks/extra/x.txt", 7)});
    shaders.text = "t";
    shaders.group = "graphics";
    shaders.one_of = true;
    shaders.author = "a";
    shaders.page = "https://page";
    shaders.icon = "https://icon";
    shaders.images = {"https://1", "https://2"};
    // The order matters, as the expected rows below are matched by index. Two entries share the id
    // "twice" on purpose: both must stay in the reply, each judged by its own files.
    const std::vector<Addon> addons = {
        shaders,
        addon("empty", "No files", {}),
        addon("backslash", "B", {file("shaderpacks\\win.zip", 1)}),
        addon("flat", "F", {file("options.txt", 2), file("mods/a.jar", 3)}),
        addon("missing", "M", {file("mods/m.jar", 4)}),
        addon("unrecorded", "U", {file("mods/u.jar", 4)}),
        addon("twice", "First", {}),
        addon("twice", "Second", {file("mods/t.jar", 9)}),
    };
    ASSERT_TRUE(save_manifest(dir(), manifest_with(addons)));
    State state;
    place(state, "shaderpacks/bsl.zip", true);
    place(state, "shaderpacks/extra/x.txt", true);
    place(state, "shaderpacks\\win.zip", true);
    // Recorded but absent from disk, the reverse of mods/u.jar, which is on disk without a record.
    // Neither addon counts as installed.
    place(state, "mods/m.jar", false);
    place(state, "mods/t.jar", true);
    ASSERT_TRUE(save_state(state, dir()));
    write_text(minecraft_dir(dir()) / "mods/u.jar", "the player's own copy");
    Settings settings;
    // An id that matches no addon is simply without effect on the views.
    settings.addons = {"shaders", "missing", "twice", "SHADERS-not-an-id"};
    ASSERT_TRUE(save_settings_file(dir() / "settings.json", settings));

    struct Expect {
        std::string kind;
        std::uint64_t size;
        bool on;
        bool installed;
    };
    // Kind is the first part of the first file's path, size the sum of the files: "shaders" gives
    // 5 + 7 = 12, and "flat" gives "options.txt" and 2 + 3 = 5. An addon without files has no kind
    // and counts as installed, since nothing is missing. On depends on the settings alone, so
    // "missing" is on though not installed.
    const Expect expected[] = {
        {"shaderpacks", 12, true, true},
        {"", 0, false, true},
        {"shaderpacks", 1, false, true},
        {"options.txt", 5, false, false},
        {"mods", 4, true, false},
        {"mods", 4, false, false},
        {"", 0, true, true},
        {"mods", 9, true, true},
    };
    const InfoReply info = read_info(dir());
    // Must stop the test on a mismatch, because the loop indexes both arrays with the same i.
    ASSERT_EQ(info.addons.size(), std::size(expected));
    for (std::size_t i = 0; i < info.addons.size(); ++i) {
        SCOPED_TRACE(addons[i].name);
        const AddonView& view = info.addons[i];
        EXPECT_EQ(view.id, addons[i].id);
        EXPECT_EQ(view.name, addons[i].name);
        EXPECT_EQ(view.kind, expected[i].kind);
        EXPECT_EQ(view.size, expected[i].size);
        EXPECT_EQ(view.on, expected[i].on);
        EXPECT_EQ(view.installed, expected[i].installed);
    }
    const AddonView& first = info.addons[0];
    EXPECT_EQ(first.text, "t");
    EXPECT_EQ(first.group, "graphics");
    EXPECT_TRUE(first.one_of);
    EXPECT_EQ(first.author, "a");
    EXPECT_EQ(first.page, "https://page");
    EXPECT_EQ(first.icon, "https://icon");
    EXPECT_EQ(first.images, shaders.images);
}

TEST_F(GetInfoTest, MemoryValuesFollowTheInstalledMemory) {
    struct Case {
        std::string name;
        std::optional<std::uint64_t> kib;
        std::uint32_t ram_mb, good_memory, max_memory;
    };
    // Known sizes fit half the memory held within 4096 to 8192 for good_memory, and memory less
    // 3072 held within 4096 to 16384 for max_memory. 12 GiB gives 12288 / 2 = 6144 and 12288 -
    // 3072 = 9216. Anything that rounds down to 0 MB is treated like a failed question and gets
    // the upper values, not the lower ones.
    const Case cases[] = {
        {"question fails", std::nullopt, 0, 8192, 16384},
        {"answer 0", 0, 0, 8192, 16384},
        {"under 1 MiB", 1023, 0, 8192, 16384},
        {"2 GiB", 2 * gib, 2048, 4096, 4096},
        {"4 GiB", 4 * gib, 4096, 4096, 4096},
        {"8 GiB", 8 * gib, 8192, 4096, 5120},
        {"12 GiB", 12 * gib, 12288, 6144, 9216},
        {"16 GiB", 16 * gib, 16384, 8192, 13312},
        {"32 GiB", 32 * gib, 32768, 8192, 16384},
        {"16 GiB and a little", 16 * gib + 1023, 16384, 8192, 13312},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryIs memory(c.kib);
        const InfoReply info = read_info(dir());
        EXPECT_EQ(info.ram_mb, c.ram_mb);
        EXPECT_EQ(info.good_memory, c.good_memory);
        EXPECT_EQ(info.max_memory, c.max_memory);
    }
}

TEST_F(GetInfoTest, AnswersTheCompactReply) {
    MemoryIs memory(12 * gib);
    // get_info takes no home argument, so the temporary folder reaches it through the environment.
    test::ScopedEnv home("TOLVEK_HOME", dir().c_str());
    Manifest manifest = manifest_with(
        {addon("bsl", "BSL \"new\"", {file("shaderpacks/bsl.zip", 10)})});
    manifest.addons[0].images = {"https://img/1.png"};
    manifest.news = {News{"1 мая", "Обновление", "Строка\nвторая"}};
    ASSERT_TRUE(save_manifest(dir(), manifest));
    State state;
    state.ready = true;
    place(state, "shaderpacks/bsl.zip", true);
    ASSERT_TRUE(save_state(state, dir()));
    write_text(instance_dir(dir()) / "mmc-pack.json", "{}");
    Settings settings;
    settings.memory_mb = 6000;
    settings.addons = {"bsl"};
    settings.window = "full";
    ASSERT_TRUE(save_settings_file(dir() / "settings.json", settings));

    auto reply = get_info();
    ASSERT_TRUE(reply);
    // Compares the whole text, so field order and the lack of spaces are part of what is checked.
    // In the raw strings \" and \n are JSON escapes, two characters each, while Cyrillic goes out
    // unescaped. The home is quoted at run time because the folder's name is not fixed.
    // join_server and after_start are not set above and show the defaults of Settings.
    EXPECT_EQ(*reply,
              R"({"home":)" + json::quote(dir().string()) +
                  R"(,"settings":{"memory_mb":6000,"addons":["bsl"],"join_server":true,)"
                  R"("after_start":"minimize","window":"full"},)"
                  R"("ram_mb":12288,"good_memory":6144,"max_memory":9216,"installed":true,)"
                  R"("server":"play.example.org",)"
                  R"("news":[{"date":"1 мая","title":"Обновление","text":"Строка\nвторая"}],)"
                  R"("launcher_version":"0.1.0",)"
                  R"("addons":[{"id":"bsl","name":"BSL \"new\"","text":"","kind":"shaderpacks",)"
                  R"("group":"","one_of":false,"author":"","page":"","icon":"",)"
                  R"("images":["https://img/1.png"],"size":10,"on":true,"installed":true}]})");
}

} // namespace
} // namespace tolvek
