/*
 * Checks how resource packs are found, ordered and stored. Paths under resourcepacks/ are turned
 * into pack names, from the managed files of a State or from the file lists of a Manifest. The
 * manifest's names form an order, and that order decides where place_resource_pack inserts a name
 * into the player's own list. The last tests cover the text form of such a list, a JSON array of
 * strings, in both directions.
 */
#include "install/resource_packs.h"

#include <gtest/gtest.h>

namespace tolvek {
namespace {

using Names = std::vector<std::string>;

FileEntry listed(std::string path) {
    FileEntry entry;
    entry.path = std::move(path);
    return entry;
}

TEST(ResourcePacksTest, ManagedNamesAreFilesDirectlyInResourcepacks) {
    State state;
    // Of these six paths only three yield names: a deeper folder, another letter case and a
    // resourcepacks folder below mods are left out, while the bare folder path gives an empty
    // name.
    for (const std::string path :
         {"resourcepacks/b.zip", "resourcepacks/a.zip", "resourcepacks/sub/c.zip",
          "ResourcePacks/d.zip", "mods/resourcepacks/e.zip", "resourcepacks/"})
        state.files["key:" + path] = Managed{path, "00"};
    // A second key for the same path: the list of names repeats a.zip, in the order of the keys,
    // and the set folds the two into one.
    state.files["zz"] = Managed{"resourcepacks/a.zip", "00"};
    EXPECT_EQ(managed_resource_pack_names(state.files), (Names{"", "a.zip", "b.zip", "a.zip"}));
    EXPECT_EQ(managed_resource_packs(state), (std::set<std::string>{"", "a.zip", "b.zip"}));
}

TEST(ResourcePacksTest, ResourcePackOfAListedPath) {
    EXPECT_EQ(resource_pack_of("resourcepacks/a.zip", true), (PackOrderEntry{"a.zip", true}));
    // Backslashes count as separators and come out as slashes. Unlike the managed names above, a
    // listed path may lead into a subfolder, which stays part of the name.
    EXPECT_EQ(resource_pack_of("resourcepacks\\sub\\a.zip", false),
              (PackOrderEntry{"sub/a.zip", false}));
    EXPECT_EQ(resource_pack_of("resourcepacks/", false), (PackOrderEntry{"", false}));
    // The prefix is compared as text: a leading ./ is not resolved, letter case matters, and the
    // folder name without its slash is no match.
    EXPECT_EQ(resource_pack_of("./resourcepacks/a.zip", false), std::nullopt);
    EXPECT_EQ(resource_pack_of("Resourcepacks/a.zip", false), std::nullopt);
    EXPECT_EQ(resource_pack_of("resourcepacks", false), std::nullopt);
}

TEST(ResourcePacksTest, PackOrderTakesCoreFilesThenEveryAddon) {
    Manifest manifest;
    manifest.files = {listed("mods/x.jar"), listed("resourcepacks/base.zip")};
    Addon hd;
    // The flag belongs to the add-on and is copied to each of its packs, so base.zip appears twice
    // in the order: false from the core files, true from here.
    hd.one_of = true;
    hd.files = {listed("resourcepacks\\hd.zip"), listed("resourcepacks/base.zip")};
    Addon shader;
    shader.files = {listed("shaderpacks/s.zip")};
    manifest.addons = {hd, shader};
    EXPECT_EQ(
        pack_order(manifest),
        (std::vector<PackOrderEntry>{{"base.zip", false}, {"hd.zip", true}, {"base.zip", true}}));
}

TEST(ResourcePacksTest, PlacementWorkedExample) {
    const std::vector<PackOrderEntry> order = {{"base", false}, {"hd", true}, {"font", false}};
    Names list = {"own", "base"};
    place_resource_pack(list, "font", order);
    EXPECT_EQ(list, (Names{"own", "base", "font"}));
    // hd has rank 1, between base (0) and font (2), so it lands between them; own has no rank and
    // keeps its place.
    place_resource_pack(list, "hd", order);
    EXPECT_EQ(list, (Names{"own", "base", "hd", "font"}));

    Names empty;
    place_resource_pack(empty, "hd", order);
    EXPECT_EQ(empty, (Names{"hd"}));
    // base ranks below hd, so it goes in front of it rather than to the end.
    place_resource_pack(empty, "base", order);
    EXPECT_EQ(empty, (Names{"base", "hd"}));
    Names alone;
    place_resource_pack(alone, "font", order);
    EXPECT_EQ(alone, (Names{"font"}));
}

TEST(ResourcePacksTest, PlacementRules) {
    // "base" ranks by its first, core occurrence, which carries no one_of.
    const std::vector<PackOrderEntry> order = {
        {"base", false}, {"hd", true}, {"font", false}, {"base", true}};
    struct Case {
        std::string name;
        Names list;
        std::string added;
        Names expected;
    };
    // Ranks are base 0, hd 1, font 2. Adding hd to {font, own} meets font, which ranks higher, and
    // goes before it; adding it to {base, own} finds only base, which ranks lower, and goes right
    // after it, ahead of own.
    const Case cases[] = {
        {"forward rule stops at the first higher rank",
         {"font", "own"},
         "hd",
         {"hd", "font", "own"}},
        {"backward rule goes after the last lower rank",
         {"base", "own"},
         "hd",
         {"base", "hd", "own"}},
        {"the player's packs are never anchors: one_of goes to the top",
         {"own"},
         "hd",
         {"hd", "own"}},
        {"a core pack without anchors goes to the end", {"own"}, "base", {"own", "base"}},
        {"an unlisted name goes before the first listed entry",
         {"own", "font", "hd"},
         "mine",
         {"own", "mine", "font", "hd"}},
        {"an unlisted name without listed entries goes to the end",
         {"own"},
         "mine",
         {"own", "mine"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Names list = c.list;
        place_resource_pack(list, c.added, order);
        EXPECT_EQ(list, c.expected);
    }
}

TEST(ResourcePacksTest, ReadsTheValueAsAJsonArrayOfTexts) {
    struct Case {
        std::string value;
        std::optional<Names> expected;
    };
    // An empty array is a valid empty list, while empty or blank text is no value at all. One
    // element that is not a string refuses the whole array, and a form feed is refused because
    // JSON allows only space, tab, line feed and carriage return between tokens.
    const Case cases[] = {
        {"[]", Names{}},
        {R"(["vanilla","file/a b.zip"])", Names{"vanilla", "file/a b.zip"}},
        {" \t[ \"a\" ,\r\n\"b\" ] \n", Names{"a", "b"}},
        {R"(["\u00e9\"\\"])", Names{"\xc3\xa9\"\\"}},
        {"", std::nullopt},
        {"  ", std::nullopt},
        {"[vanilla]", std::nullopt},
        {"['a']", std::nullopt},
        {R"(["a"] x)", std::nullopt},
        {R"(["a"],)", std::nullopt},
        {R"(["a", 1])", std::nullopt},
        {R"(["a", null])", std::nullopt},
        {R"("a")", std::nullopt},
        {R"({"a":1})", std::nullopt},
        {"[\"a\"\f]", std::nullopt},
        {"[\"a\"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(parse_resource_packs_value(c.value), c.expected);
    }
}

TEST(ResourcePacksTest, WritesTheValueCompactly) {
    // There is no space after the comma, and the slash and the UTF-8 bytes are written as they
    // are; quotes, backslashes and control characters are escaped.
    EXPECT_EQ(format_resource_packs_value({}), "[]");
    EXPECT_EQ(format_resource_packs_value({"a b", "q\"\\", "t\tn\n", "\xc3\xa9/"}),
              "[\"a b\",\"q\\\"\\\\\",\"t\\tn\\n\",\"\xc3\xa9/\"]");
}

} // namespace
} // namespace tolvek
