#include "home/state_saver.h"

#include <functional>
#include <optional>

#include <gtest/gtest.h>

#include "home/list_path.h"
#include "platform/platform.h"
#include "support/temp_dir.h"

namespace tolvek {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::write_text;

FileEntry entry(std::string path, char digit) {
    FileEntry e;
    e.path = std::move(path);
    e.source.sha256 = std::string(64, digit);
    return e;
}

class StateSaverTest : public test::TempDirTest {
protected:
    fs::path json() const { return dir() / "state.json"; }
    fs::path bak() const { return dir() / "state.json.bak"; }
};

// Whatever way each change is written, the files hold what the safe write would: the new state
// in state.json, the one before it in the backup. A record appended before later keys leaves the
// records out of key order until settle() writes the text of state_json() again.
TEST_F(StateSaverTest, EverySaveLeavesTheStatesOfTheSafeWrite) {
    // A backup of another, longer text is there already.
    write_text(bak(), "{\"base_version\": \"" + std::string(5000, 'x') + "\"}");
    struct Step {
        std::string name;
        std::function<Result<void>(StateSaver&, State&)> change;
        // Whether state.json holds the text of state_json() after the step.
        bool in_key_order;
    };
    auto record = [](std::string path, char digit) {
        return [=](StateSaver& saver, State& state) {
            return saver.record_managed_file(entry(path, digit), state);
        };
    };
    auto remove = [](std::optional<std::string> key) {
        return [=](StateSaver& saver, State& state) {
            if (key)
                state.files.erase(*key);
            else
                state.files.clear();
            return saver.save(state);
        };
    };
    const Step steps[] = {
        {"first record", record("mods/b.jar", 'b'), true},
        {"new last key", record("mods/c.jar", 'c'), true},
        {"another new last key, quotes in the path", record("mods/d\"é.jar", 'D'), true},
        {"new first key, appended", record("config/a.cfg", 'a'), false},
        {"new middle key, appended", record("mods/bb.jar", 'B'), false},
        {"new last key", record("scripts/e.zs", 'e'), false},
        {"replaced last key, a whole save", record("Scripts/E.zs", 'f'), true},
        {"removed key", remove("mods/c.jar"), true},
        {"new last key after a removal", record("shaderpacks/f.zip", 'f'), true},
        {"all removed", remove(std::nullopt), true},
        {"record into empty files", record("mods/z.jar", 'z'), true},
    };
    // The state a text of state.json reads as, alone.
    const fs::path scratch = dir() / "scratch";
    auto state_of = [&](const std::string& text) {
        fs::create_directories(scratch);
        write_text(scratch / "state.json", text);
        return load_state(scratch);
    };
    State state;
    state.prism_version = "9.4";
    StateSaver saver(dir());
    ASSERT_TRUE(saver.save(state));
    State before = state;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        ASSERT_TRUE(step.change(saver, state));
        EXPECT_EQ(state_of(read_text(json())), state);
        EXPECT_EQ(state_of(read_text(bak())), before);
        EXPECT_EQ(load_state(dir()), state);
        EXPECT_EQ(read_text(json()) == state_json(state), step.in_key_order);
        before = state;
    }
    EXPECT_TRUE(saver.finish());

    // Settled, the file holds the whole save's text again, its backup the state before.
    ASSERT_TRUE(saver.record_managed_file(entry("config/first.cfg", '1'), state));
    ASSERT_NE(read_text(json()), state_json(state));
    ASSERT_TRUE(saver.settle(state));
    EXPECT_EQ(read_text(json()), state_json(state));
    EXPECT_EQ(state_of(read_text(bak())), state);
    // With nothing out of order, settling writes nothing.
    platform::start_file_log_for_tests();
    ASSERT_TRUE(saver.settle(state));
    EXPECT_EQ(platform::stop_file_log_for_tests(), std::vector<std::string>{});
}

// A process killed in the middle of an append leaves state.json with any prefix of the new bytes
// over the old ones; the readers then find the state before the append.
TEST_F(StateSaverTest, AppendCutShortReadsAsTheStateBefore) {
    State state;
    StateSaver saver(dir());
    ASSERT_TRUE(saver.record_managed_file(entry("mods/a.jar", 'a'), state));
    ASSERT_TRUE(saver.record_managed_file(entry("mods/b.jar", 'b'), state));
    const State previous = state;
    const std::string old_text = read_text(json());
    ASSERT_TRUE(saver.record_managed_file(entry("mods/c.jar", 'c'), state));
    const std::string new_text = read_text(json());
    ASSERT_EQ(load_state(dir()), state);

    std::size_t common = 0;
    while (old_text[common] == new_text[common])
        ++common;
    for (std::size_t written = 0; written < new_text.size() - common; ++written) {
        SCOPED_TRACE(written);
        std::string torn = new_text.substr(0, common + written);
        if (torn.size() < old_text.size())
            torn += old_text.substr(torn.size());
        write_text(json(), torn);
        EXPECT_EQ(load_state(dir()), previous);
    }
}

// Appends are flushed at most once a second; what they wrote since is flushed by finish().
TEST_F(StateSaverTest, FinishFlushesTheAppendsNotYetFlushed) {
    StateSaver saver(dir());
    State state;
    ASSERT_TRUE(saver.record_managed_file(entry("mods/a.jar", 'a'), state));
    ASSERT_TRUE(saver.record_managed_file(entry("mods/b.jar", 'b'), state));
    platform::start_file_log_for_tests();
    ASSERT_TRUE(saver.record_managed_file(entry("mods/c.jar", 'c'), state));
    ASSERT_TRUE(saver.record_managed_file(entry("mods/d.jar", 'd'), state));
    const std::vector<std::string> appends = platform::stop_file_log_for_tests();
    const std::string flush_json = "flush " + json().string();
    const bool flushed_already = !appends.empty() && appends.back() == flush_json;

    platform::start_file_log_for_tests();
    ASSERT_TRUE(saver.finish());
    const std::vector<std::string> finished = platform::stop_file_log_for_tests();
    if (!flushed_already) {
        EXPECT_EQ(finished, (std::vector<std::string>{"flush " + bak().string(), flush_json}));
    }
    EXPECT_EQ(read_text(json()), state_json(state));

    // Nothing left to flush: a second finish flushes nothing.
    platform::start_file_log_for_tests();
    ASSERT_TRUE(saver.finish());
    EXPECT_TRUE(platform::stop_file_log_for_tests().empty());
}

} // namespace
} // namespace tolvek
