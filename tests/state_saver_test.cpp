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

// Whatever way each change is written, the files hold exactly what the safe write would: the
// new text in state.json, the one before it in the backup.
TEST_F(StateSaverTest, EverySaveLeavesTheTextsOfTheSafeWrite) {
    // A backup of another, longer text is there already.
    write_text(bak(), "{\"base_version\": \"" + std::string(5000, 'x') + "\"}");
    struct Step {
        std::string name;
        std::function<Result<void>(StateSaver&, State&)> change;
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
        {"first record", record("mods/b.jar", 'b')},
        {"new last key", record("mods/c.jar", 'c')},
        {"another new last key, quotes in the path", record("mods/d\"é.jar", 'D')},
        {"new first key", record("config/a.cfg", 'a')},
        {"new last key after a whole save", record("scripts/e.zs", 'e')},
        {"replaced last key", record("Scripts/E.zs", 'f')},
        {"removed key", remove("mods/c.jar")},
        {"new last key after a removal", record("shaderpacks/f.zip", 'f')},
        {"all removed", remove(std::nullopt)},
        {"record into empty files", record("mods/z.jar", 'z')},
    };
    State state;
    state.prism_version = "9.4";
    StateSaver saver(dir());
    ASSERT_TRUE(saver.save(state));
    std::string before = state_json(state);
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        ASSERT_TRUE(step.change(saver, state));
        EXPECT_EQ(read_text(json()), state_json(state));
        EXPECT_EQ(read_text(bak()), before);
        EXPECT_EQ(load_state(dir()), state);
        before = state_json(state);
    }
    EXPECT_TRUE(saver.finish());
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
