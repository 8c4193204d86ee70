/*
 * Checks how the paths and download sources of a file list are handled before use. A path is first
 * normalised as text; from that come a lower-case key for comparison and, if it is valid, a
 * relative path built from its components. A source is checked for its checksums, addresses and
 * parts, and its addresses are then gathered into one ordered list. Refusals are compared by exact
 * message.
 */
#include "home/list_path.h"

#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

namespace tolvek {
namespace {

TEST(ListPath, NormalFormAndKey) {
    struct Case {
        std::string path;
        std::string normal;
        std::string key;
    };
    // Backslashes become slashes and every leading "./" is dropped: `.\.\mods\B.jar` turns into
    // `././mods/B.jar` and then `mods/B.jar`. A "./" further in stays. `.//mods/a.jar` loses only
    // its first two characters and so begins with a slash.
    const Case cases[] = {
        {"mods\\sub\\a.jar", "mods/sub/a.jar", "mods/sub/a.jar"},
        {"./mods/A.jar", "mods/A.jar", "mods/a.jar"},
        {"././mods/a.jar", "mods/a.jar", "mods/a.jar"},
        {".\\.\\mods\\B.jar", "mods/B.jar", "mods/b.jar"},
        {".//mods/a.jar", "/mods/a.jar", "/mods/a.jar"},
        {"mods/./a.jar", "mods/./a.jar", "mods/./a.jar"},
        // The key is made from the text: doubled and trailing slashes stay.
        {"MODS//A.JAR/", "MODS//A.JAR/", "mods//a.jar/"},
        {"", "", ""},
        // Non-ASCII letters anywhere lower-case the whole text, ASCII included.
        {"Config/ÉTÉ.cfg", "Config/ÉTÉ.cfg", "config/été.cfg"},
        // A capital sigma at the end of a word takes its final form; "." does not end the word.
        {"mods/ΟΔΟΣ/a.jar", "mods/ΟΔΟΣ/a.jar", "mods/οδος/a.jar"},
        {"mods/ΑΣ", "mods/ΑΣ", "mods/ας"},
        {"mods/ΟΔΟΣ.jar", "mods/ΟΔΟΣ.jar", "mods/οδοσ.jar"},
        {"mods/Σ.jar", "mods/Σ.jar", "mods/σ.jar"},
        // Full mapping: dotted capital I keeps its dot as a combining mark; sharp s stays.
        {"config/İ.txt", "config/İ.txt", "config/i\u0307.txt"},
        {"config/STRAßE.txt", "config/STRAßE.txt", "config/straße.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(normalise_list_path(c.path), c.normal);
        EXPECT_EQ(list_path_key(c.path), c.key);
    }
}

TEST(ListPath, ValidPathsGiveTheirComponents) {
    struct Case {
        std::string path;
        std::vector<std::string> components;
    };
    // Unlike the normal form, the components leave out empty parts and inner "." parts, while
    // letter case is kept. The near misses show how narrow the device rule is: `com10` and
    // `console` are too long, `lpt` is too short, and `.con` has nothing before its first dot.
    // Leading blanks are allowed, and so is a trailing no-break space.
    const Case cases[] = {
        {"mods\\sub\\a.jar", {"mods", "sub", "a.jar"}},
        {"./mods/A.jar", {"mods", "A.jar"}},
        {"mods//a.jar", {"mods", "a.jar"}},
        {"mods/./a.jar", {"mods", "a.jar"}},
        {"mods/a.jar/", {"mods", "a.jar"}},
        {"config/com10.json", {"config", "com10.json"}},
        {"config/console.txt", {"config", "console.txt"}},
        {"config/lpt.txt", {"config", "lpt.txt"}},
        {"config/.con", {"config", ".con"}},
        // Sharp s upper-cases to two letters: five characters are no device name.
        {"config/comß.txt", {"config", "comß.txt"}},
        {"config/ a.txt", {"config", " a.txt"}},
        {"config/a.txt\u00A0", {"config", "a.txt\u00A0"}},
        {"config/é.cfg", {"config", "é.cfg"}},
        // U+00C5 and U+2026 hold the byte 0x85 but are no control characters.
        {"config/Å…", {"config", "Å…"}},
        {"resourcepacks/p.zip", {"resourcepacks", "p.zip"}},
        {"shaderpacks/s.zip", {"shaderpacks", "s.zip"}},
        {"scripts/x.zs", {"scripts", "x.zs"}},
        {"tolvek/a/b/c", {"tolvek", "a", "b", "c"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto relative = validate_list_path(c.path);
        ASSERT_TRUE(relative) << relative.error().text;
        std::filesystem::path expected;
        // Going through `std::u8string` makes the bytes count as UTF-8 whatever the platform's
        // narrow encoding is.
        for (const auto& component : c.components)
            expected /= std::filesystem::path(std::u8string(component.begin(), component.end()));
        EXPECT_EQ(*relative, expected);
        // Path equality goes element by element, so `mods//a.jar` equals `mods/a.jar`. Comparing
        // the native text as well proves that no doubled separator is left.
        EXPECT_EQ(relative->native(), expected.native());
    }
}

TEST(ListPath, InvalidPathsNameTheNormalisedText) {
    struct Case {
        std::string path;
        std::string shown; // the normalised text in the message
    };
    // A path needs a known top folder in exact case and something below it, so `mods//` and
    // `Mods/a.jar` both fail. A device name is looked for in the text before the first dot with
    // blanks trimmed: ` nul .cfg` gives `nul` and `aux.tar.gz` gives `aux`. Folders are held to
    // the same rules as the file. The NUL case passes its length, 10, because the literal would
    // otherwise be cut at the NUL.
    const Case cases[] = {
        {"", ""},
        {"./", ""},
        {"mods", "mods"},
        {"mods/", "mods/"},
        {"mods//", "mods//"},
        {"Mods/a.jar", "Mods/a.jar"},
        {"saves/a.jar", "saves/a.jar"},
        {"mods/../a.jar", "mods/../a.jar"},
        {"mods/a/..", "mods/a/.."},
        {"..\\x", "../x"},
        {".", "."},
        {"/mods/a.jar", "/mods/a.jar"},
        {".//mods/a.jar", "/mods/a.jar"},
        {"C:/mods/a.jar", "C:/mods/a.jar"},
        {"c:mods/a.jar", "c:mods/a.jar"},
        {"\\\\server\\share\\mods\\a.jar", "//server/share/mods/a.jar"},
        {"\\\\?\\C:\\mods\\a.jar", "//?/C:/mods/a.jar"},
        // Device names, with and without extensions, with blanks around the stem.
        {"config/con.txt", "config/con.txt"},
        {"config/Aux", "config/Aux"},
        {"config/ nul .cfg", "config/ nul .cfg"},
        {"config/aux.tar.gz", "config/aux.tar.gz"},
        {"config/com1.json", "config/com1.json"},
        {"config/COMX.json", "config/COMX.json"},
        {"config/Lpt9", "config/Lpt9"},
        {"config/com¹.txt", "config/com¹.txt"},
        {"config/\u3000prn\u00A0.txt", "config/\u3000prn\u00A0.txt"},
        {"config/\u2003con.txt", "config/\u2003con.txt"},
        {"config/nul/a.txt", "config/nul/a.txt"},
        // A trailing space or dot, on a file or a folder.
        {"config/a.txt ", "config/a.txt "},
        {"config/a.txt.", "config/a.txt."},
        {"config/dir./a.txt", "config/dir./a.txt"},
        {"config/.../a.txt", "config/.../a.txt"},
        // Forbidden characters.
        {"config/a?.txt", "config/a?.txt"},
        {"config/a:b", "config/a:b"},
        {"config/a\u0085b", "config/a\u0085b"},
        {"config/a\u009F", "config/a\u009F"},
        {"config/a\x7F", "config/a\x7F"},
        {"config/a\x1F", "config/a\x1F"},
        {std::string("config/a\0b", 10), std::string("config/a\0b", 10)},
        {"config/a*b", "config/a*b"},
        {"config/a|b", "config/a|b"},
        {"config/a<b", "config/a<b"},
        {"config/a>b", "config/a>b"},
        {"config/a\"b", "config/a\"b"},
        // Bytes that are not UTF-8 are no file name.
        {"config/a\xC3", "config/a\xC3"},
        {"config/\xC0\xAF", "config/\xC0\xAF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto relative = validate_list_path(c.path);
        ASSERT_FALSE(relative) << relative->string();
        EXPECT_EQ(relative.error().kind, ErrorKind::text);
        // The message carries the normalised text byte for byte, so it may hold control characters
        // or bytes that are not UTF-8.
        EXPECT_EQ(relative.error().text, "Недопустимый путь в списке файлов: " + c.shown);
    }
}

const std::string k_hash = std::string(64, 'a');

// The defaults give a part one address and a well-formed checksum, so a case spells out only what
// it breaks.
Part part(std::uint64_t size, std::vector<std::string> urls = {"p"}, std::string sha256 = k_hash) {
    return Part{std::move(urls), std::move(sha256), size};
}

// Checksums come first, the file's own and those of its parts, then the presence of an address,
// then the parts themselves. A source with several faults reports the earliest, so the order
// decides which message appears.
TEST(FileSourceCheck, ChecksInOrder) {
    const std::string checksum = "в списке файлов неверная контрольная сумма";
    const std::string no_address = "в списке файлов нет адреса для скачивания";
    const std::string bad_parts = "в списке файлов неверно указаны части";
    const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    struct Case {
        std::string name;
        FileSource source;
        std::string error; // empty: valid
    };
    // The values stand for the address, further addresses, parts, checksum and size. Parts of 5
    // and 7 must add up to a size of 12, and 13 is refused. Parts can replace an address. An empty
    // address still counts as an entry in a list, whereas an empty single address counts as none.
    const Case cases[] = {
        {"one address", {"u", {}, {}, k_hash, 10}, ""},
        {"upper-case digits", {"u", {}, {}, "0123456789ABCDEF" + std::string(48, 'F'), 1}, ""},
        {"63 digits", {"u", {}, {}, std::string(63, 'a'), 1}, checksum},
        {"65 digits", {"u", {}, {}, std::string(65, 'a'), 1}, checksum},
        {"empty checksum", {"u", {}, {}, "", 1}, checksum},
        {"letter g", {"u", {}, {}, std::string(63, 'a') + "g", 1}, checksum},
        {"checksum before address", {"", {}, {}, "", 1}, checksum},
        {"part checksum before address", {"", {}, {part(5, {"p"}, "x")}, k_hash, 5}, checksum},
        {"no address, no parts", {"", {}, {}, k_hash, 1}, no_address},
        {"one empty address", {"", {""}, {}, k_hash, 1}, ""},
        {"size 0 unexamined without parts", {"u", {}, {}, k_hash, 0}, ""},
        {"parts only", {"", {}, {part(5), part(7)}, k_hash, 12}, ""},
        {"part with an empty address", {"", {}, {part(5, {""})}, k_hash, 5}, ""},
        {"sum too small", {"u", {}, {part(5), part(7)}, k_hash, 13}, bad_parts},
        {"part of size 0", {"", {}, {part(5), part(0)}, k_hash, 5}, bad_parts},
        {"part without address", {"u", {"v"}, {part(5, {})}, k_hash, 5}, bad_parts},
        // The wrapped sum would be 0 and match.
        {"overflowing sum", {"u", {}, {part(max), part(1)}, k_hash, 0}, bad_parts},
        {"largest sum", {"", {}, {part(max - 1), part(1)}, k_hash, max}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto checked = validate_source(c.source);
        if (c.error.empty()) {
            EXPECT_TRUE(checked) << checked.error().text;
        } else {
            ASSERT_FALSE(checked);
            EXPECT_EQ(checked.error().kind, ErrorKind::text);
            EXPECT_EQ(checked.error().text, c.error);
        }
    }
}

TEST(FileSourceCheck, AddressListKeepsTheListedOrder) {
    struct Case {
        std::string url;
        std::vector<std::string> urls;
        std::vector<std::string> expected;
    };
    // The single address goes to the front only when it is not empty and not already listed: "B"
    // with {"A", "B"} changes nothing, while "C" gives {"C", "A", "B"}. The list itself is copied
    // as it stands, repeated and empty entries included.
    const Case cases[] = {
        {"B", {"A", "B"}, {"A", "B"}},
        {"C", {"A", "B"}, {"C", "A", "B"}},
        {"", {"A", "B"}, {"A", "B"}},
        {"A", {}, {"A"}},
        {"", {}, {}},
        {"", {"", "A"}, {"", "A"}},
        {"B", {"A", "A"}, {"B", "A", "A"}},
        // Compared byte for byte.
        {"b", {"B"}, {"b", "B"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        // Only the addresses are filled in, so the list is built without the source having to be
        // valid. With no address at all the result is an empty list, not an error.
        FileSource source;
        source.url = c.url;
        source.urls = c.urls;
        EXPECT_EQ(source_url_list(source), c.expected);
    }
}

} // namespace
} // namespace tolvek
