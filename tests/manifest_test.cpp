/*
 * Follows a manifest from JSON text to memory, back to text and to disk. Small documents, put
 * together from the required members and a fragment, show what deserialize_manifest refuses with
 * an exact message and what it skips or fills in. write_manifest is checked by its text and by
 * reading that text again. The file tests save and load in a temporary folder, where a
 * manifest.json that cannot be read gives way to its .bak sibling; revision numbers tell there
 * which list came back.
 */
#include "home/manifest.h"

#include <functional>

#include <gtest/gtest.h>

#include "files/json_file.h"
#include "support/manifests.h"
#include "support/temp_dir.h"

namespace tolvek {
namespace {

using test::read_text;
using test::write_text;

const std::filesystem::path fixtures = std::filesystem::path(TOLVEK_FIXTURES_DIR) / "manifest";

// No outer braces, so the helpers can put other members in front. Each download has its version
// alone, the least that is accepted. A caller must not repeat a member given here unless a
// duplicate is the point: adding "server" yields duplicate field `server`.
constexpr std::string_view required_members =
    R"("server": "s", "prism": {"version": "1"}, "java": {"version": "2"}, "base": {"version": "3"})";

// A readable document with `members` in front of the required ones.
std::string manifest_with(std::string_view members) {
    std::string text = "{";
    // The comma comes only with members: "{, " would make a broken document of the plain case.
    if (!members.empty())
        text.append(members).append(", ");
    text.append(required_members).append("}");
    return text;
}

// A readable document whose list holds the one entry `entry`.
std::string manifest_with_entry(std::string_view entry) {
    return manifest_with(std::string(R"("files": [)") + std::string(entry) + "]");
}

// A readable document whose list holds the one add-on `addon`.
std::string manifest_with_addon(std::string_view addon) {
    return manifest_with(std::string(R"("addons": [)") + std::string(addon) + "]");
}

using test::minimal_manifest;

Addon addon(std::string id, std::string name) {
    Addon made;
    made.id = std::move(id);
    made.name = std::move(name);
    return made;
}

// A fault deep inside one entry refuses the whole document; the entry is not merely dropped. Error
// texts are compared in full, so a change of wording in the reader shows up here.
TEST(DeserializeManifest, RefusesTheWholeDocument) {
    struct Case {
        std::string name;
        std::string text;
        std::string error;
    };
    // Sizes and revisions must be written as plain whole numbers: 1.0 and 1e3 are refused although
    // their values are whole. 18446744073709551615 is the largest u64, so one more is taken for a
    // double and reported as 1.8446744073709552e+19. 1e400 is beyond the doubles too and is
    // reported as the largest finite one. -0 counts as floating point, -1 as an integer out of
    // range. The last row takes its message from simdjson, so it follows that library's wording.
    const Case cases[] = {
        {"size as a fraction", manifest_with_entry(R"({"path": "a", "size": 1.0})"),
         "invalid type: floating point `1.0`, expected u64"},
        {"negative size", manifest_with_entry(R"({"path": "a", "size": -1})"),
         "invalid value: integer `-1`, expected u64"},
        {"size with an exponent", manifest_with_entry(R"({"path": "a", "size": 1e3})"),
         "invalid type: floating point `1000.0`, expected u64"},
        {"size beyond 64 bits",
         manifest_with_entry(R"({"path": "a", "size": 18446744073709551616})"),
         "invalid type: floating point `1.8446744073709552e+19`, expected u64"},
        {"revision beyond the largest double", manifest_with(R"("revision": 1e400)"),
         "invalid type: floating point `1.7976931348623157e+308`, expected u64"},
        {"part size negative zero",
         manifest_with_entry(R"({"path": "a", "parts": [{"urls": [], "sha256": "", "size": -0}]})"),
         "invalid type: floating point `-0.0`, expected u64"},
        {"url null", manifest_with_entry(R"({"path": "a", "url": null})"),
         "invalid type: null, expected a string"},
        {"path null", manifest_with_entry(R"({"path": null})"),
         "invalid type: null, expected a string"},
        {"revision as a string", manifest_with(R"("revision": "5")"),
         "invalid type: string \"5\", expected u64"},
        {"one_of as a string",
         manifest_with_addon(R"({"id": "a", "name": "A", "one_of": "true", "files": []})"),
         "invalid type: string \"true\", expected a boolean"},
        {"files null", manifest_with(R"("files": null)"),
         "invalid type: null, expected a sequence"},
        {"add-on files null", manifest_with_addon(R"({"id": "a", "name": "A", "files": null})"),
         "invalid type: null, expected a sequence"},
        {"address not a text", manifest_with(R"("manifest_urls": ["https://a", 1])"),
         "invalid type: integer `1`, expected a string"},
        {"files twice", manifest_with(R"("files": [], "files": [])"), "duplicate field `files`"},
        {"server twice", manifest_with(R"("server": "t")"), "duplicate field `server`"},
        {"sha256 twice in an entry",
         manifest_with_entry(R"({"sha256": "a", "path": "a", "sha256": "a"})"),
         "duplicate field `sha256`"},
        {"path twice", manifest_with_entry(R"({"path": "a", "size": 1, "path": "a"})"),
         "duplicate field `path`"},
        {"version twice",
         R"({"server": "s", "prism": {"version": "1", "version": "1"}, "java": {"version": "2"}, "base": {"version": "3"}})",
         "duplicate field `version`"},
        {"part key twice",
         manifest_with_entry(
             R"({"path": "a", "parts": [{"urls": [], "urls": [], "sha256": "", "size": 0}]})"),
         "duplicate field `urls`"},
        {"news key twice", manifest_with(R"("news": [{"date": "", "date": ""}])"),
         "duplicate field `date`"},
        {"no server",
         R"({"prism": {"version": "1"}, "java": {"version": "2"}, "base": {"version": "3"}})",
         "missing field `server`"},
        {"no base", R"({"server": "s", "prism": {"version": "1"}, "java": {"version": "2"}})",
         "missing field `base`"},
        {"download without version",
         R"({"server": "s", "prism": {"url": "x"}, "java": {"version": "2"}, "base": {"version": "3"}})",
         "missing field `version`"},
        // The required key is looked for before the set-aside source members are read.
        {"entry without path", manifest_with_entry(R"({"size": "bad"})"), "missing field `path`"},
        {"add-on without files", manifest_with_addon(R"({"id": "a", "name": "A"})"),
         "missing field `files`"},
        {"add-on without id", manifest_with_addon(R"({"name": "A", "files": []})"),
         "missing field `id`"},
        {"part without size",
         manifest_with_entry(R"({"path": "a", "parts": [{"urls": [], "sha256": ""}]})"),
         "missing field `size`"},
        {"document an array", "[]", "invalid type: sequence, expected struct Manifest"},
        {"entry an array", manifest_with_entry(R"(["a"])"),
         "invalid type: sequence, expected struct FileEntry"},
        {"download an array",
         R"({"server": "s", "prism": ["1"], "java": {"version": "2"}, "base": {"version": "3"}})",
         "invalid type: sequence, expected struct Download"},
        {"add-on an array", manifest_with_addon(R"(["a", "A", "", "", false, "", "", "", [], []])"),
         "invalid type: sequence, expected struct Addon"},
        {"news a text", manifest_with(R"("news": ["hello"])"),
         "invalid type: string \"hello\", expected struct News"},
        {"part a number", manifest_with_entry(R"({"path": "a", "parts": [1]})"),
         "invalid type: integer `1`, expected struct Part"},
        {"stray characters", manifest_with("") + " x",
         "not a JSON document: " + std::string(simdjson::error_message(simdjson::TAPE_ERROR))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Checking the list's files without keeping them refuses exactly the same documents.
        for (ListedFiles mode : {ListedFiles::keep, ListedFiles::check_only}) {
            // check_only still has to look into each entry, since a fault inside "files" must give
            // the same message in both modes.
            auto manifest = deserialize_manifest(c.text, mode);
            ASSERT_FALSE(manifest);
            EXPECT_EQ(manifest.error().kind, ErrorKind::json);
            EXPECT_EQ(manifest.error().text, c.error);
        }
    }
}

// The counterpart of the refusals: each document is accepted, and expect makes the changes to the
// minimal list that the fragment should have caused. An empty expect means the fragment leaves no
// trace.
TEST(DeserializeManifest, SkipsUnknownKeysAndDefaultsTheRest) {
    struct Case {
        std::string name;
        std::string text;
        std::function<void(Manifest&)> expect; // applied to minimal_manifest()
    };
    // The strict rules for known keys do not reach unknown ones: "note" may come twice, and 1e400
    // may stand in "scale" while "revision" refuses it. Keys match by exact letter case, so
    // "Revision": 7 leaves revision at its default, and "Size": -1 is skipped where a negative
    // "size" would be an error.
    const Case cases[] = {
        {"no files, add-ons or news", manifest_with(""), [](Manifest&) {}},
        {"unknown key twice, any value",
         manifest_with(R"("note": null, "note": {"a": [1, -1, 1.5, null]})"), [](Manifest&) {}},
        {"Revision is not revision", manifest_with(R"("Revision": 7)"), [](Manifest&) {}},
        // Any number the grammar allows may stand in a skipped member, however large.
        {"unknown keys with numbers beyond 64 bits",
         manifest_with(R"("build": 123456789012345678901234567890, "scale": 1e400, "one": 1e-0)"),
         [](Manifest&) {}},
        {"entry keys beside the source with numbers beyond 64 bits",
         manifest_with_entry(R"({"path": "a", "mtime": 18446744073709551616, "ratio": -1.5e999})"),
         [](Manifest& m) {
             m.files.push_back(FileEntry{"a", {}});
         }},
        {"revision", manifest_with(R"("revision": 1700000000)"),
         [](Manifest& m) { m.revision = 1700000000; }},
        {"entry with only a path", manifest_with_entry(R"({"path": "mods/a.jar"})"),
         [](Manifest& m) {
             m.files.push_back(FileEntry{"mods/a.jar", {}});
         }},
        {"unknown keys beside the source keys are dropped",
         manifest_with_entry(R"({"Size": -1, "path": "a", "note": null, "size": 5, "note": null})"),
         [](Manifest& m) {
             m.files.push_back(FileEntry{"a", {}});
             m.files[0].source.size = 5;
         }},
        {"add-on with only the required keys",
         manifest_with_addon(R"({"files": [], "name": "A", "id": "a"})"),
         [](Manifest& m) { m.addons.push_back(addon("a", "A")); }},
        {"empty news item", manifest_with(R"("news": [{}])"),
         [](Manifest& m) { m.news.emplace_back(); }},
        {"white space around the document", " \t\r\n" + manifest_with("") + "\n\r\t ",
         [](Manifest&) {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto manifest = deserialize_manifest(c.text);
        ASSERT_TRUE(manifest) << manifest.error().text;
        Manifest expected = minimal_manifest();
        c.expect(expected);
        EXPECT_EQ(*manifest, expected);
    }
}

// Each download gives its source in a different way: url, urls or parts. Of these three, the empty
// ones are left out, while sha256 and size are written even as "" and 0. Inside a part the rule
// does not hold: its empty urls stand as [].
TEST(WriteManifest, LeavesOutOnlyEmptySourceAddresses) {
    Manifest manifest = minimal_manifest();
    manifest.prism.source.url = "https://p";
    manifest.java.source.urls = {"https://j1", "https://j2"};
    manifest.base.source.parts = {Part{{}, "", 0}};
    manifest.files.push_back(FileEntry{"a", {}});
    manifest.files[0].source.sha256 = "ff";
    manifest.files[0].source.size = 7;
    manifest.addons.push_back(addon("x", "X"));
    manifest.news.push_back(News{"", "T", ""});
    json::Writer out;
    write_manifest(out, manifest);
    EXPECT_EQ(
        out.text(),
        R"({"revision":0,"manifest_urls":[],"server":"s",)"
        R"("prism":{"version":"1","url":"https://p","sha256":"","size":0},)"
        R"("java":{"version":"2","urls":["https://j1","https://j2"],"sha256":"","size":0},)"
        R"("base":{"version":"3","parts":[{"urls":[],"sha256":"","size":0}],"sha256":"","size":0},)"
        R"("files":[{"path":"a","sha256":"ff","size":7}],)"
        R"("addons":[{"id":"x","name":"X","text":"","group":"","one_of":false,"author":"","page":"",)"
        R"("icon":"","images":[],"files":[]}],)"
        R"("news":[{"date":"","title":"T","text":""}]})");
    // Nothing is lost by leaving out the empty addresses, since reading fills them in with the
    // same empty defaults.
    EXPECT_EQ(deserialize_manifest(out.text()), manifest);
}

// Names the two files that saving and loading use inside the folder given to them. The tests
// write, damage or remove these directly.
class ManifestFileTest : public test::TempDirTest {
protected:
    std::filesystem::path file() const { return dir() / "manifest.json"; }
    std::filesystem::path backup() const { return dir() / "manifest.json.bak"; }
};

// A list as published (keys in any order, unknown keys with nested values, escapes, Cyrillic)
// is saved in the exact pretty form and reads back equal, without the unknown keys.
TEST_F(ManifestFileTest, SavesThePublishedListInTheGoldenFormAndReadsItBack) {
    auto manifest = deserialize_manifest(read_text(fixtures / "published.json"));
    ASSERT_TRUE(manifest) << manifest.error().text;
    // The largest u64, 2^64 - 1: a reader that went through a double would round it.
    EXPECT_EQ(manifest->revision, 18446744073709551615ULL);
    EXPECT_EQ(manifest->files.size(), 4U);
    // Reading keeps the backslash; separators are not changed at this stage.
    EXPECT_EQ(manifest->files[1].path, "config\\b.cfg");
    EXPECT_EQ(manifest->files[2], (FileEntry{"only-path.txt", {}}));
    // The length is given because the path holds a NUL, at which a plain literal would end: 8
    // characters before it, the NUL, then 8 more make 17.
    EXPECT_EQ(manifest->files[3].path, std::string("tab\there\0nul\x1f.txt", 17));
    EXPECT_EQ(manifest->base.source.parts[0], (Part{{"https://a.example.org/base.1"}, "11", 100}));
    EXPECT_EQ(manifest->addons[0].name, "Шейдеры");
    EXPECT_TRUE(manifest->addons[0].one_of);
    EXPECT_EQ(manifest->news[1], News{});

    // check_only drops the top-level files alone. The add-ons stay, together with their files, so
    // the comparison is with a copy that differs in this one member.
    Manifest without_files = *manifest;
    without_files.files.clear();
    EXPECT_EQ(deserialize_manifest(read_text(fixtures / "published.json"), ListedFiles::check_only),
              without_files);

    ASSERT_TRUE(save_manifest(dir(), *manifest));
    // Compared as bytes, so indent, member order and escapes are all fixed. The loads below must
    // then give back the list that was saved.
    const std::string golden = read_text(fixtures / "saved.json");
    EXPECT_EQ(read_text(file()), golden);
    EXPECT_EQ(load_cached_manifest(dir()), *manifest);
    EXPECT_EQ(load_cached_manifest(dir(), ListedFiles::check_only), without_files);
    EXPECT_EQ(read_manifest(fixtures / "saved.json"), *manifest);
}

// revision tells the copies apart: 2 in the newer list, 1 in the backup. Loading returns a list or
// nothing, not an error, so the result alone shows which file was used.
TEST_F(ManifestFileTest, CachedCopyFallsBackToTheBackupThenToNothing) {
    Manifest newer = minimal_manifest();
    newer.revision = 2;
    Manifest older = minimal_manifest();
    older.revision = 1;
    json::Writer good_older;
    write_manifest(good_older, older);
    json::Writer good_newer(json::Writer::Style::pretty);
    write_manifest(good_newer, newer);

    struct Case {
        std::string name;
        std::optional<std::string> text; // nothing: no manifest.json
    };
    // A good list inside a damaged file does not count: one extra "}" at the end or a byte-order
    // mark in front sends the load to the backup. "{}" is well-formed but lacks the required
    // members, so it is refused the same way.
    const Case damaged[] = {
        {"missing", std::nullopt},
        {"empty", ""},
        {"not UTF-8", manifest_with(R"("news": [{"title": "\xC0\xAF"}])")},
        {"stray characters after the brace", good_newer.text() + "}"},
        {"byte-order mark", "\xEF\xBB\xBF" + good_newer.text()},
        {"valid JSON, not a list", "{}"},
    };
    for (const auto& c : damaged) {
        SCOPED_TRACE(c.name);
        // Each round starts without manifest.json, so the row with no text really has no file.
        // remove does not mind a missing one.
        std::filesystem::remove(file());
        if (c.text)
            write_text(file(), *c.text);
        write_text(backup(), good_older.text());
        EXPECT_EQ(load_cached_manifest(dir()), older);
        // This backup parses but has no downloads, so it is refused as well and nothing is left to
        // return.
        write_text(backup(), "{\"server\": \"s\"}");
        EXPECT_EQ(load_cached_manifest(dir()), std::nullopt);
        std::filesystem::remove(backup());
        EXPECT_EQ(load_cached_manifest(dir()), std::nullopt);
    }

    // With both files good, manifest.json wins over the backup: revision 2 comes back, not 1.
    write_text(file(), good_newer.text());
    write_text(backup(), good_older.text());
    EXPECT_EQ(load_cached_manifest(dir()), newer);
    EXPECT_EQ(read_manifest(dir() / "elsewhere.json"), std::nullopt);
}

// The second save must leave the first list in manifest.json.bak, the copy that loading falls back
// to. The first save has no earlier file to keep and must succeed as well.
TEST_F(ManifestFileTest, SaveKeepsThePreviousListAndReportsFileSystemErrors) {
    Manifest first = minimal_manifest();
    first.revision = 1;
    Manifest second = minimal_manifest();
    second.revision = 2;
    ASSERT_TRUE(save_manifest(dir(), first));
    ASSERT_TRUE(save_manifest(dir(), second));
    EXPECT_EQ(read_manifest(file()), second);
    EXPECT_EQ(read_manifest(backup()), first);

    // A plain file stands where the folder should be, so nothing can be created below it. This
    // fails whatever the user's rights, unlike a folder without write permission.
    write_text(dir() / "not-a-folder", "");
    auto saved = save_manifest(dir() / "not-a-folder", first);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().kind, ErrorKind::system);
}

} // namespace
} // namespace tolvek
