/*
 * Runs save_settings against a temporary home and checks what reaches settings.json, what reaches
 * instance.cfg and what the call answers. The fixture points TOLVEK_HOME at the test's folder, and
 * MemoryIs fixes the installed memory that bounds memory_mb. Tests that need an earlier state
 * write it with save_settings_file first, then send a request through save_settings and load the
 * file again. The last test blocks one of the two files at a time to show in which order they are
 * written.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/commands.h"
#include "home/home.h"
#include "home/settings.h"
#include "json/json_writer.h"
#include "platform/platform.h"
#include "support/temp_dir.h"

namespace tolvek {
namespace {

using test::read_text;
using test::write_text;

// 16384 * mib is therefore 16 GiB expressed in KiB, the unit MemoryIs takes.
constexpr std::uint64_t mib = 1024; // in KiB

// Pins the installed memory for a test and restores the real answer after.
class MemoryIs {
public:
    explicit MemoryIs(std::optional<std::uint64_t> kib) {
        platform::set_installed_memory_for_tests(kib);
    }
    // Runs as well when a failed ASSERT leaves the test early, so a pinned value does not leak
    // into the next test.
    ~MemoryIs() { platform::reset_installed_memory_for_tests(); }
};

class SaveSettings : public test::TempDirTest {
protected:
    // save_settings takes no path, so this variable is what leads it to dir(). The base class is
    // built before m_home, which is why dir() can be used here.
    SaveSettings() : m_home("TOLVEK_HOME", dir().c_str()) {}

    std::filesystem::path settings_json() const { return dir() / "settings.json"; }
    std::filesystem::path instance_cfg() const { return instance_dir(dir()) / "instance.cfg"; }

    // Leaves addons and join_server at what a plain Settings holds; a test that cares about them
    // sets them itself.
    static Settings request(std::uint32_t memory, std::string after_start, std::string window) {
        Settings settings;
        settings.memory_mb = memory;
        settings.after_start = std::move(after_start);
        settings.window = std::move(window);
        return settings;
    }
    // Gives the text save_settings is expected to answer with, so a test can compare the answer
    // with what was really stored.
    static std::string compact(const Settings& settings) {
        json::Writer out;
        serialize_settings_compact(settings, out);
        return out.take();
    }

private:
    test::ScopedEnv m_home;
};

TEST_F(SaveSettings, BringsMemoryIntoRangeBelowTheMachinesCeiling) {
    struct Case {
        std::optional<std::uint64_t> installed_kib;
        std::uint32_t requested;
        std::uint32_t stored;
    };
    // The stored values fit one calculation: installed MiB minus 3072 is the ceiling, held between
    // 4096 and 16384, and the smaller of request and ceiling is rounded down to a multiple of 512.
    // With 8000 MiB and 6000 requested, the ceiling is 4928 and 4608 (9 * 512) is stored. With
    // 65536 MiB the ceiling would be 62464, so 16384 applies. An unknown or zero amount of memory
    // also gives 16384. The largest 32-bit request must not wrap around.
    const std::vector<Case> cases = {
        {16384 * mib, 3000, 4096},
        {16384 * mib, 6000, 5632},
        {16384 * mib, 100000, 13312},
        {std::nullopt, 100000, 16384},
        {0, 100000, 16384},
        {1023, 100000, 16384},    // less than 1 MiB counts as 0 MiB
        {8000 * mib, 6000, 4608}, // ceiling 4928 is never stored itself
        {8000 * mib, 4700, 4608},
        {2048 * mib, 8192, 4096}, // the ceiling never goes below 4096
        {64 * 1024 * mib, 30000, 16384},
        {16384 * mib, 4096, 4096},
        {16384 * mib, 4607, 4096},
        {16384 * mib, 0, 4096},
        {16384 * mib, 4294967295U, 13312},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.installed_kib.value_or(0)) + " KiB, " +
                     std::to_string(c.requested));
        MemoryIs memory(c.installed_kib);
        Result<std::string> answer = save_settings(request(c.requested, "stay", ""));
        ASSERT_TRUE(answer) << answer.error().text;
        EXPECT_EQ(load_settings(dir()).memory_mb, c.stored);
        EXPECT_EQ(*answer, compact(load_settings(dir())));
    }
}

TEST_F(SaveSettings, KeepsOnlyKnownChoicesAndTheirExactText) {
    MemoryIs memory(16384 * mib);
    struct Case {
        std::string after_start;
        std::string window;
        std::string stored_after_start;
        std::string stored_window;
    };
    // Matching is exact: "Close" and "stay " with its trailing space both fall back to "minimize",
    // and "Full" falls back to no window. Each field is judged alone, so a bad window leaves a
    // good after_start in place. An accepted size keeps its own spelling, plus signs included.
    const std::vector<Case> cases = {
        {"minimize", "", "minimize", ""},
        {"close", "full", "close", "full"},
        {"stay", "1600x900", "stay", "1600x900"},
        {"Close", "1600X900", "minimize", ""},
        {"", "320x200", "minimize", ""},
        {"stay ", "fullscreen", "minimize", ""},
        {"stay", "Full", "stay", ""},
        {"stay", "+1600x+900", "stay", "+1600x+900"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.after_start + " / " + c.window);
        ASSERT_TRUE(save_settings(request(8192, c.after_start, c.window)));
        const Settings stored = load_settings(dir());
        EXPECT_EQ(stored.after_start, c.stored_after_start);
        EXPECT_EQ(stored.window, c.stored_window);
    }
}

TEST_F(SaveSettings, KeepsTheAddOnsOfTheFileAndTheJoinChoiceOfThePage) {
    MemoryIs memory(16384 * mib);
    Settings on_disk = request(8192, "minimize", "");
    on_disk.addons = {"bsl", "journeymap"};
    ASSERT_TRUE(save_settings_file(settings_json(), on_disk));
    Settings sent = request(6144, "stay", "full");
    sent.join_server = false;
    // These add-ons must be ignored: the list comes from the file, while the other fields come
    // from the request.
    sent.addons = {"other"};
    Result<std::string> answer = save_settings(sent);
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, R"({"memory_mb":6144,"addons":["bsl","journeymap"],"join_server":false,)"
                       R"("after_start":"stay","window":"full"})");
    EXPECT_EQ(load_settings(dir()).addons, on_disk.addons);
    EXPECT_FALSE(load_settings(dir()).join_server);
}

TEST_F(SaveSettings, RewritesTheInstanceAndResetsTheWindowWhenTheSizeGoes) {
    MemoryIs memory(16384 * mib);
    std::filesystem::create_directories(instance_dir(dir()));
    struct Case {
        std::string before;          // the stored window
        std::string after;           // the window sent
        std::string override_window; // OverrideWindow in instance.cfg afterwards, "" for none
    };
    // "false" is expected only when a stored size gives way to something that is no size. If there
    // was none before and none is sent, the key must not appear at all.
    const std::vector<Case> cases = {
        {"1600x900", "full", "false"},
        {"1600x900", "", "false"},
        {"1600x900", "1920x1080", "true"},
        {"", "", ""},
        {"full", "", ""},
        {"", "1280x720", "true"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.before + " -> " + c.after);
        ASSERT_TRUE(save_settings_file(settings_json(), request(8192, "stay", c.before)));
        // Written afresh each round without window keys, so an OverrideWindow found later comes
        // from this save alone. The earlier size can then be known only from settings.json. The
        // notes line shows that foreign keys survive.
        write_text(instance_cfg(), "[General]\nnotes=mine\n");
        ASSERT_TRUE(save_settings(request(5120, "stay", c.after)));
        const std::string cfg = read_text(instance_cfg());
        EXPECT_NE(cfg.find("MaxMemAlloc=5120\n"), std::string::npos) << cfg;
        EXPECT_NE(cfg.find("notes=mine\n"), std::string::npos) << cfg;
        if (c.override_window.empty()) {
            EXPECT_EQ(cfg.find("OverrideWindow="), std::string::npos) << cfg;
        } else {
            EXPECT_NE(cfg.find("OverrideWindow=" + c.override_window + "\n"), std::string::npos)
                << cfg;
        }
        if (c.override_window == "true") {
            EXPECT_NE(cfg.find("MinecraftWinWidth="), std::string::npos) << cfg;
        }
    }
}

TEST_F(SaveSettings, WithoutAnInstanceOnlyTheSettingsAreWritten) {
    MemoryIs memory(16384 * mib);
    ASSERT_TRUE(save_settings_file(settings_json(), request(8192, "stay", "1600x900")));
    // This drops a size, which would reset the window keys if an instance existed; here it must
    // not create one.
    ASSERT_TRUE(save_settings(request(8192, "stay", "full")));
    EXPECT_EQ(load_settings(dir()).window, "full");
    EXPECT_FALSE(std::filesystem::exists(instance_dir(dir())));
}

TEST_F(SaveSettings, FailuresAnswerTheSystemsOwnText) {
    MemoryIs memory(16384 * mib);
    const Settings before = request(8192, "stay", "1600x900");
    ASSERT_TRUE(save_settings_file(settings_json(), before));
    const std::string before_text = read_text(settings_json());

    // settings.json cannot be written: its temporary sibling is taken by a folder.
    std::filesystem::create_directories(dir() / "settings.json.tmp" / "x");
    // Opening a folder for writing fails with EISDIR, and that system text must come through
    // unchanged.
    Result<std::string> unsaved = save_settings(request(6144, "close", ""));
    ASSERT_FALSE(unsaved);
    EXPECT_EQ(unsaved.error().text, system_error(EISDIR).text);
    // Compares raw text rather than loaded settings, so even a rewrite with equal values in
    // another form would show.
    EXPECT_EQ(read_text(settings_json()), before_text);
    std::filesystem::remove_all(dir() / "settings.json.tmp");
    // The settings lock was let go: a second save goes through.
    ASSERT_TRUE(save_settings(request(8192, "stay", "1600x900")));

    // instance.cfg cannot be rewritten: settings.json holds the new record all the same.
    std::filesystem::create_directories(instance_cfg());
    // A folder now sits where instance.cfg belongs. settings.json is written before it, so an
    // error from this call does not mean that nothing was saved.
    Result<std::string> no_cfg = save_settings(request(6144, "close", ""));
    ASSERT_FALSE(no_cfg);
    EXPECT_EQ(no_cfg.error().text, system_error(EISDIR).text);
    EXPECT_EQ(load_settings(dir()).memory_mb, 6144u);
    EXPECT_EQ(load_settings(dir()).after_start, "close");
}

} // namespace
} // namespace tolvek
