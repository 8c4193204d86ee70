/*
 * Checks how the home folder's state is kept in state.json, how a broken file gives way to
 * state.json.bak, and when an addon's listed files count as present. The tests write raw JSON or
 * call the save functions, then read back through load_state and load_state_keys, two readers that
 * must agree on which input is acceptable. Reading keeps texts exactly as stored; normalising
 * happens in record_managed_file, before it saves.
 */
#include "home/state.h"

#include <gtest/gtest.h>

#include "home/home.h"
#include "home/list_path.h"
#include "support/temp_dir.h"

namespace tolvek {
namespace {

using test::read_text;
using test::write_text;

class StateTest : public test::TempDirTest {
protected:
    std::filesystem::path home() const { return dir() / "home"; }
    std::filesystem::path state_file() const { return home() / "state.json"; }
    std::filesystem::path bak_file() const { return home() / "state.json.bak"; }
};

const std::string k_sum = std::string(64, 'a');

// What the backup text of the next test must load as. Its base_version sets it apart from an empty
// State, so a result shows which source it came from.
State backup_state() {
    State state;
    state.base_version = "from-bak";
    return state;
}

// A single fault anywhere refuses the whole of state.json, with no attempt to keep its sound
// parts. The backup is then read, and an empty State is the last resort.
TEST_F(StateTest, LoadFallsBackToTheBackupThenToEmpty) {
    const std::string bak = R"({"base_version": "from-bak"})";
    struct Case {
        std::string name;
        std::optional<std::string> state;
        std::optional<std::string> backup;
        State expected;
    };
    // An unset text means that the file is not written, while "" writes a file of no bytes. In
    // "empty object" the expected State{} shows that a valid file without keys wins over the
    // backup.
    const Case cases[] = {
        {"no files", std::nullopt, std::nullopt, State{}},
        {"empty object, backup unused", "{}", bak, State{}},
        {"missing file", std::nullopt, bak, backup_state()},
        {"ready null", R"({"ready": null})", bak, backup_state()},
        {"ready twice", R"({"ready": true, "ready": true})", bak, backup_state()},
        {"files twice", R"({"files": {}, "files": {}})", bak, backup_state()},
        {"files null", R"({"files": null})", bak, backup_state()},
        {"files an array", R"({"files": []})", bak, backup_state()},
        {"version a number", R"({"java_version": 17})", bak, backup_state()},
        {"byte-order mark", "\xEF\xBB\xBF{}", bak, backup_state()},
        {"not UTF-8", "{\"prism_version\": \"\xFF\"}", bak, backup_state()},
        {"text after the value", "{} x", bak, backup_state()},
        {"not an object", "[]", bak, backup_state()},
        {"empty file", "", bak, backup_state()},
        {"member without sha256", R"({"files": {"mods/a.jar": {"path": "mods/a.jar"}}})", bak,
         backup_state()},
        {"member without path", R"({"files": {"mods/a.jar": {"sha256": "ab"}}})", bak,
         backup_state()},
        {"member path twice",
         R"({"files": {"mods/a.jar": {"path": "a", "path": "b", "sha256": "ab"}}})", bak,
         backup_state()},
        {"member sha256 null", R"({"files": {"mods/a.jar": {"path": "a", "sha256": null}}})", bak,
         backup_state()},
        {"member a text", R"({"files": {"mods/a.jar": "ab"}})", bak, backup_state()},
        // A broken member is refused even when a later one of the same name would replace it.
        {"replaced member broken",
         R"({"files": {"k": {"path": "a"}, "k": {"path": "b", "sha256": "ab"}}})", bak,
         backup_state()},
        {"both broken", R"({"ready": null})", "{", State{}},
    };
    // get_info's reading of the keys goes by the same rules and falls back the same way.
    const std::vector<std::string> keys = {"mods/a.jar", "k", "absent", "mods/a.jar"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this the files of one case would leak into the next: "missing file" would find
        // the "{}" left by the case before it and load State{} in place of the backup.
        std::filesystem::remove_all(home());
        if (c.state)
            write_text(state_file(), *c.state);
        if (c.backup)
            write_text(bak_file(), *c.backup);
        const State loaded = load_state(home());
        EXPECT_EQ(loaded, c.expected);
        const StateKeys read = load_state_keys(home());
        EXPECT_EQ(read.ready(), loaded.ready);
        // No expected state here has files, so each lookup must answer false, even for "k" in
        // "replaced member broken", whose second entry is complete by itself. Asking for
        // "mods/a.jar" twice checks that a repeated lookup gives the same answer.
        for (const std::string& key : keys)
            EXPECT_EQ(read.records(key), loaded.files.contains(key)) << key;
    }
}

TEST_F(StateTest, KeysTellWhichPathsAreRecorded) {
    // The first record's path differs from its key by one letter, so a lookup that matched paths
    // in place of keys would find "mods/A.jar" and fail below. "k" gives sha256 before path, and
    // "extra" nests values that must be skipped whole.
    write_text(state_file(), R"({"ready": true, "files": {
        "mods/a.jar": {"path": "mods/A.jar", "sha256": "ab", "extra": [1, {"x": null}]},
        "k": {"sha256": "cd", "path": "k"}}})");
    const StateKeys read = load_state_keys(home());
    EXPECT_TRUE(read.ready());
    EXPECT_TRUE(read.records("k"));
    EXPECT_TRUE(read.records("mods/a.jar"));
    // Keys as stored: no other spelling of one matches.
    EXPECT_FALSE(read.records("mods/A.jar"));
    EXPECT_FALSE(read.records("mods/b.jar"));
}

TEST_F(StateTest, ReadingTakesWhatIsStoredAndSkipsUnknownKeys) {
    write_text(state_file(), R"({
  "other": {"x": [null, 1.5]},
  "ready": true,
  "prism_version": "9.2",
  "java_version": "21.0.4",
  "base_version": "2.7.2",
  "files": {
    "Mods/B.jar": {"path": "./Mods\\B.jar", "sha256": "ABC", "size": null},
    "mods/a.jar": {"path": "mods/a.jar", "sha256": "first"},
    "mods/a.jar": {"path": "mods/A.jar", "sha256": "second"}
  }
})");
    State expected;
    expected.ready = true;
    expected.prism_version = "9.2";
    expected.java_version = "21.0.4";
    expected.base_version = "2.7.2";
    // Names and texts as stored: no normalising or lower-casing on reading; the later twin wins.
    expected.files["Mods/B.jar"] = Managed{"./Mods\\B.jar", "ABC"};
    expected.files["mods/a.jar"] = Managed{"mods/A.jar", "second"};
    EXPECT_EQ(load_state(home()), expected);
}

TEST_F(StateTest, SaveWritesAllKeysPrettyWithFilesInKeyOrder) {
    State empty;
    ASSERT_TRUE(save_state(empty, home()));
    EXPECT_EQ(read_text(state_file()), "{\n"
                                       "  \"ready\": false,\n"
                                       "  \"prism_version\": \"\",\n"
                                       "  \"java_version\": \"\",\n"
                                       "  \"base_version\": \"\",\n"
                                       "  \"files\": {}\n"
                                       "}");

    // Files are added as mods, config, Z and must come out as Z, config, mods: the map orders keys
    // by byte value, and 'Z' (0x5A) sorts before 'c' (0x63) and 'm' (0x6D).
    State state;
    state.ready = true;
    state.prism_version = "9.2";
    state.java_version = "21";
    state.base_version = "2.7.2";
    state.files["mods/b.jar"] = Managed{"mods/B.jar", "bb"};
    state.files["config/x.cfg"] = Managed{"config/x.cfg", "cc"};
    state.files["Z"] = Managed{"Z", "zz"};
    ASSERT_TRUE(save_state(state, home()));
    EXPECT_EQ(read_text(state_file()), "{\n"
                                       "  \"ready\": true,\n"
                                       "  \"prism_version\": \"9.2\",\n"
                                       "  \"java_version\": \"21\",\n"
                                       "  \"base_version\": \"2.7.2\",\n"
                                       "  \"files\": {\n"
                                       "    \"Z\": {\n"
                                       "      \"path\": \"Z\",\n"
                                       "      \"sha256\": \"zz\"\n"
                                       "    },\n"
                                       "    \"config/x.cfg\": {\n"
                                       "      \"path\": \"config/x.cfg\",\n"
                                       "      \"sha256\": \"cc\"\n"
                                       "    },\n"
                                       "    \"mods/b.jar\": {\n"
                                       "      \"path\": \"mods/B.jar\",\n"
                                       "      \"sha256\": \"bb\"\n"
                                       "    }\n"
                                       "  }\n"
                                       "}");
    EXPECT_EQ(load_state(home()), state);
}

TEST_F(StateTest, UnknownKeysAreNotWrittenBack) {
    write_text(state_file(), R"({"ready": true, "extra": 1,
        "files": {"mods/a.jar": {"path": "mods/a.jar", "sha256": "ab", "note": "x"}}})");
    ASSERT_TRUE(save_state(load_state(home()), home()));
    std::string text = read_text(state_file());
    EXPECT_EQ(text.find("extra"), std::string::npos);
    EXPECT_EQ(text.find("note"), std::string::npos);
    // Shows that the record itself survived. A load that had failed would save an empty State,
    // which lacks "extra" and "note" too.
    EXPECT_NE(text.find("\"sha256\": \"ab\""), std::string::npos);
}

TEST_F(StateTest, DamagedFileIsReadThroughThePreviousSave) {
    State first;
    first.prism_version = "1";
    State second;
    second.prism_version = "2";
    ASSERT_TRUE(save_state(first, home()));
    // This save must keep the content of the first one as state.json.bak, since nothing else in
    // this test writes that file.
    ASSERT_TRUE(save_state(second, home()));
    EXPECT_EQ(load_state(home()), second);
    write_text(state_file(), "{\"prism_version\": ");
    EXPECT_EQ(load_state(home()), first);
}

TEST_F(StateTest, SaveReportsTheFileSystemError) {
    // With a plain file at this path, state.json cannot be created below it, whatever rights the
    // user running the tests has.
    write_text(home(), "a file where the home folder should be");
    auto saved = save_state(State{}, home());
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().kind, ErrorKind::system);
}

FileEntry entry(std::string path, std::string sha256 = k_sum) {
    FileEntry file;
    file.path = std::move(path);
    file.source.sha256 = std::move(sha256);
    return file;
}

TEST_F(StateTest, RecordNormalisesAndSavesAtOnce) {
    const std::string upper = "ABCDEF" + std::string(58, 'A');
    const std::string lower = "abcdef" + std::string(58, 'a');
    State state;
    state.ready = true;
    // The path loses its leading dot and has its backslashes turned, giving
    // "Mods/Sub/OptiFine.JAR" with its letters kept; lower-casing that gives the key. The checksum
    // is lower-cased as well.
    ASSERT_TRUE(record_managed_file(home(), entry(".\\Mods\\Sub\\OptiFine.JAR", upper), state));
    std::map<std::string, Managed> expected = {
        {"mods/sub/optifine.jar", Managed{"Mods/Sub/OptiFine.JAR", lower}},
    };
    EXPECT_EQ(state.files, expected);
    EXPECT_EQ(load_state(home()), state);

    // The same key in other letters replaces the record.
    ASSERT_TRUE(record_managed_file(home(), entry("mods/sub/OPTIFINE.jar", k_sum), state));
    // One record remains, under the unchanged key, with the path and checksum of the latest call.
    expected = {{"mods/sub/optifine.jar", Managed{"mods/sub/OPTIFINE.jar", k_sum}}};
    EXPECT_EQ(state.files, expected);
    EXPECT_EQ(load_state(home()).files, expected);
}

TEST_F(StateTest, FailedRecordKeepsTheRecordInMemory) {
    write_text(home(), "a file where the home folder should be");
    State state;
    // Memory and disk part ways on failure: the error is returned, yet the map passed in holds the
    // record, so a caller cannot take an error to mean that its state is unchanged.
    auto recorded = record_managed_file(home(), entry("mods/a.jar"), state);
    ASSERT_FALSE(recorded);
    EXPECT_EQ(recorded.error().kind, ErrorKind::system);
    EXPECT_EQ(state.files.count("mods/a.jar"), 1U);
}

TEST_F(StateTest, AddonFilesPresent) {
    const auto game = minecraft_dir(home());
    write_text(game / "mods" / "a.jar", "placed");
    write_text(game / "mods" / "changed.jar", "edited by the player since");
    write_text(game / "mods" / "own.jar", "the player's own copy");
    std::filesystem::create_directories(game / "mods" / "folder.jar");
    // A relative target is resolved from the link's own folder, so this one reaches mods/a.jar,
    // while the next names a file that is never made.
    std::filesystem::create_symlink("a.jar", game / "mods" / "link.jar");
    std::filesystem::create_symlink("gone.jar", game / "mods" / "dangling.jar");
    const auto outside = dir() / "outside.jar";
    write_text(outside, "not in the game folder");

    std::map<std::string, Managed> managed;
    for (std::string key : {"mods/a.jar", "mods/changed.jar", "mods/folder.jar", "mods/link.jar",
                            "mods/dangling.jar", "mods/missing.jar"})
        managed[key] = Managed{key, k_sum};
    // Recorded and present on disk, so only its place outside the game folder can refuse it.
    managed[list_path_key(outside.string())] = Managed{outside.string(), k_sum};

    struct Case {
        std::string name;
        std::vector<std::string> paths;
        bool expected;
    };
    const Case cases[] = {
        {"no files", {}, true},
        {"recorded and present", {"mods/a.jar"}, true},
        {"changed since: not hashed", {"mods/a.jar", "mods/changed.jar"}, true},
        {"written with backslashes", {"mods\\a.jar"}, true},
        {"with a leading ./", {"./mods/a.jar"}, true},
        {"link to a file", {"mods/link.jar"}, true},
        {"player's own copy", {"mods/own.jar"}, false},
        {"a folder", {"mods/folder.jar"}, false},
        {"link to nothing", {"mods/dangling.jar"}, false},
        {"recorded but missing", {"mods/a.jar", "mods/missing.jar"}, false},
        // The key matches, but the file is looked up in the letters listed.
        {"other letter case", {"mods/A.jar"}, false},
        {"outside the game folder", {outside.string()}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each entry carries k_sum, which is not the checksum of the texts written above, so even
        // the plain "recorded and present" case would fail if contents were hashed.
        std::vector<FileEntry> files;
        for (const auto& path : c.paths)
            files.push_back(entry(path));
        EXPECT_EQ(addon_files_present(home(), files, managed), c.expected);
    }
}

} // namespace
} // namespace tolvek
