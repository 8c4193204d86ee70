/*
 * Checks the default settings, the reading and writing of settings.json with its backup, and the
 * parsing of window sizes. Defaults depend on the installed memory, so MemoryIs has to pin it
 * before default_settings() or load_settings() runs. Loading tries the file, then the backup, then
 * those defaults; a second save leaves the first state in the backup.
 */
#include "home/settings.h"

#include <gtest/gtest.h>

#include "files/json_file.h"
#include "home/home.h"
#include "platform/platform.h"
#include "support/temp_dir.h"

namespace tolvek {
namespace {

using test::read_text;
using test::write_text;

// Pins the installed memory for a test and restores the real answer after.
class MemoryIs {
public:
    // Here nullopt stands for a failed query. The destructor goes back to the real answer, not to
    // an earlier pin, so two instances must not overlap.
    explicit MemoryIs(std::optional<std::uint64_t> kib) {
        platform::set_installed_memory_for_tests(kib);
    }
    ~MemoryIs() { platform::reset_installed_memory_for_tests(); }
};

// In KiB, the unit of the pinned value.
constexpr std::uint64_t gib = 1024 * 1024;

TEST(DefaultSettings, MemoryFollowsTheInstalledMemory) {
    struct Case {
        std::optional<std::uint64_t> kib;
        std::uint32_t memory_mb;
    };
    // Expected is half the installed memory in MiB, kept within 4096 to 8192: 12 GiB is 12288, so
    // 6144; 4 GiB would give 2048 and is raised to 4096. A failed query, 0 or less than one whole
    // MiB gives 8192, and the odd 1023 KiB above 12 GiB are dropped.
    const Case cases[] = {
        {std::nullopt, 8192}, {0, 8192},        {1023, 8192},
        {4 * gib, 4096},      {6 * gib, 4096},  {12 * gib, 6144},
        {16 * gib, 8192},     {64 * gib, 8192}, {12 * gib + 1023, 6144},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kib ? std::to_string(*c.kib) : "fails");
        MemoryIs memory(c.kib);
        Settings settings = default_settings();
        EXPECT_EQ(settings.memory_mb, c.memory_mb);
        EXPECT_TRUE(settings.addons.empty());
        EXPECT_TRUE(settings.join_server);
        EXPECT_EQ(settings.after_start, "minimize");
        EXPECT_EQ(settings.window, "");
    }
}

class SettingsFileTest : public test::TempDirTest {
protected:
    // 12 GiB makes the default 6144, which differs from the 8192 of a plain Settings{}, so a test
    // can tell the two apart.
    MemoryIs m_memory{12 * gib};
    std::filesystem::path file() const { return dir() / "settings.json"; }
};

TEST_F(SettingsFileTest, ReadsWhatStandsAndDefaultsTheRest) {
    // An unknown key is skipped even when its numbers fit no ordinary type, and the repeated "b"
    // collapses in the set.
    write_text(
        file(),
        R"({"join_server": false, "comment": {"any": [null, 1e400, -99999999999999999999]}, "memory_mb": 100,
                          "after_start": "fly", "addons": ["b", "a", "b"]})");
    Settings settings = load_settings(dir());
    EXPECT_FALSE(settings.join_server);
    EXPECT_EQ(settings.memory_mb, 100U); // nothing clamps on reading
    EXPECT_EQ(settings.after_start, "fly");
    EXPECT_EQ(settings.addons, (std::set<std::string>{"a", "b"}));
    EXPECT_EQ(settings.window, "");

    write_text(file(), R"({"join_server": false})");
    settings = load_settings(dir());
    EXPECT_FALSE(settings.join_server);
    EXPECT_EQ(settings.memory_mb, 6144U);
}

TEST_F(SettingsFileTest, DamagedFileFallsBackToBackupThenDefaults) {
    // One bad value rejects the whole file, even where the JSON itself is well formed. 4294967296
    // is one more than 32 bits can hold, and 18446744073709551616 one more than 64 bits can.
    const std::string bad[] = {
        "",
        "\xEF\xBB\xBF{}",
        "{\"memory_mb\": 1, \"memory_mb\": 2}",
        "{\"memory_mb\": 1.0}",
        "{\"memory_mb\": -1}",
        "{\"memory_mb\": -0}",
        "{\"memory_mb\": \"4096\"}",
        "{\"memory_mb\": null}",
        "{\"memory_mb\": 4294967296}",
        "{\"memory_mb\": 18446744073709551616}",
        "{\"addons\": [1]}",
        "{\"window\": null}",
        "[]",
        "{} trailing",
        "{\"window\": \"\xC0\xAF\"}",
    };
    for (const auto& text : bad) {
        SCOPED_TRACE(text);
        write_text(file(), text);
        // Written anew each round, because the round before left it damaged; 5000 cannot be
        // mistaken for the default 6144.
        write_text(dir() / "settings.json.bak", R"({"memory_mb": 5000})");
        EXPECT_EQ(load_settings(dir()).memory_mb, 5000U);
        write_text(dir() / "settings.json.bak", "damaged");
        EXPECT_EQ(load_settings(dir()), default_settings());
        EXPECT_EQ(read_text(file()), text); // a reader never repairs
    }
    std::filesystem::remove(file());
    std::filesystem::remove(dir() / "settings.json.bak");
    EXPECT_EQ(load_settings(dir()), default_settings());
}

TEST_F(SettingsFileTest, WritesBothFormsByteExact) {
    Settings settings;
    settings.memory_mb = 6144;
    // The set writes its names in byte order, so "Ü", whose first UTF-8 byte is above ASCII, comes
    // last.
    settings.addons = {"shaders", "bsl", "Ü"};
    settings.window = "1600x900";
    ASSERT_TRUE(save_settings_file(file(), settings));
    EXPECT_EQ(read_text(file()), "{\n"
                                 "  \"memory_mb\": 6144,\n"
                                 "  \"addons\": [\n"
                                 "    \"bsl\",\n"
                                 "    \"shaders\",\n"
                                 "    \"Ü\"\n"
                                 "  ],\n"
                                 "  \"join_server\": true,\n"
                                 "  \"after_start\": \"minimize\",\n"
                                 "  \"window\": \"1600x900\"\n"
                                 "}");
    EXPECT_EQ(load_settings(dir()), settings);

    json::Writer reply;
    // Settings{} has 8192 although 12 GiB is pinned: only default_settings() looks at the memory.
    serialize_settings_compact(Settings{}, reply);
    EXPECT_EQ(
        reply.text(),
        R"({"memory_mb":8192,"addons":[],"join_server":true,"after_start":"minimize","window":""})");

    ASSERT_TRUE(save_settings_file(file(), Settings{}));
    EXPECT_EQ(load_settings(dir()), Settings{});
    EXPECT_EQ(read_settings(dir() / "settings.json.bak"), settings);
}

// An empty TOLVEK_HOME is the working folder: the files, their temporary and backup siblings
// lie directly in it.
TEST_F(SettingsFileTest, EmptyHomeMeansTheWorkingFolder) {
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(dir());
    test::ScopedEnv home("TOLVEK_HOME", "");
    Settings first;
    first.memory_mb = 5000;
    Settings second;
    second.window = "full";
    // Results are kept and checked later: a fatal assertion here would return with the working
    // folder still changed for the tests that follow.
    const bool saved_first = save_settings_file(home_dir() / "settings.json", first).has_value();
    const bool saved_second = save_settings_file(home_dir() / "settings.json", second).has_value();
    const Settings loaded = load_settings(home_dir());
    std::filesystem::current_path(previous);

    EXPECT_TRUE(saved_first);
    EXPECT_TRUE(saved_second);
    EXPECT_EQ(loaded, second);
    EXPECT_EQ(read_settings(dir() / "settings.json"), second);
    EXPECT_EQ(read_settings(dir() / "settings.json.bak"), first);
    EXPECT_FALSE(std::filesystem::exists(dir() / "settings.json.tmp"));
}

TEST(ParseWindowSize, AcceptsOnlySizesInRange) {
    struct Case {
        std::string text;
        std::optional<WindowSize> size;
    };
    // Both ends of the ranges count: width 640 to 7680, height 480 to 4320. One plus sign and
    // leading zeros are accepted per number, but no spaces and no capital X, and a number too
    // large for its type is refused, not wrapped.
    const Case cases[] = {
        {"1600x900", WindowSize{1600, 900}},
        {"+1600x+900", WindowSize{1600, 900}},
        {"0640x0480", WindowSize{640, 480}},
        {"640x480", WindowSize{640, 480}},
        {"7680x4320", WindowSize{7680, 4320}},
        {"640x479", std::nullopt},
        {"639x480", std::nullopt},
        {"7680x4321", std::nullopt},
        {"7681x4320", std::nullopt},
        {"full", std::nullopt},
        {"", std::nullopt},
        {"1600X900", std::nullopt},
        {"1600x900x2", std::nullopt},
        {" 1600x900", std::nullopt},
        {"1600x900 ", std::nullopt},
        {"-1600x900", std::nullopt},
        {"++1600x900", std::nullopt},
        {"x900", std::nullopt},
        {"1600x", std::nullopt},
        {"99999999999x900", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_window_size(c.text), c.size);
    }
}

} // namespace
} // namespace tolvek
