/*
 * Checks the play command from stored settings to a started Prism. play needs a stored manifest
 * and a Prism executable, then writes instance.cfg, then the fullscreen line, then starts Prism
 * and last asks the window to minimise or close. A failure at instance.cfg or at the start ends
 * the command with an error, while options.txt may stay unwritten without stopping it. Prism is
 * replaced by a script that logs its arguments; it runs on its own, so the tests wait for its
 * records.
 */
#include <fstream>
#include <string>
#include <vector>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "commands/commands.h"
#include "core/failure.h"
#include "home/home.h"
#include "home/manifest.h"
#include "platform/os_error.h"
#include "support/manifests.h"
#include "support/process.h"
#include "support/stand_in.h"
#include "support/sync.h"
#include "support/temp_dir.h"

namespace tolvek {
namespace {

using test::ArgumentRecord;
using test::read_text;
using test::write_text;

// The calling window: records what it is asked to do.
class RecordingWindow final : public Window {
public:
    // Progress is accepted and not recorded, as these tests look only at the minimise and close
    // requests.
    Result<void> emit_progress(const Progress&) override { return {}; }
    void minimize() override { requests.push_back("minimize"); }
    void close() override { requests.push_back("close"); }
    std::vector<std::string> requests;
};

// A home folder with a blank in its name, the stand-in Prism as the Prism executable.
class PlayTest : public test::TempDirTest {
protected:
    // The base class is built first, so dir() can already be used here. The three variables point
    // the code under test to this folder and to the script in place of Prism.
    PlayTest()
        : m_home("TOLVEK_HOME", home().c_str()),
          m_prism("TOLVEK_PRISM_EXE", TOLVEK_STANDINS_DIR "/prismlauncher"),
          m_log("TOLVEK_STANDIN_LOG", log().c_str()) {}

    std::filesystem::path home() const { return dir() / "my home"; }
    std::filesystem::path log() const { return dir() / "prism-args.log"; }
    std::filesystem::path options() const { return minecraft_dir(home()) / "options.txt"; }
    std::filesystem::path instance_cfg() const { return instance_dir(home()) / "instance.cfg"; }

    void store_server(const std::string& server) {
        ASSERT_TRUE(save_manifest(home(), test::minimal_manifest(server)));
    }
    void store_settings(const Settings& settings) {
        // A test may store its settings before anything else has made the home folder.
        std::filesystem::create_directories(home());
        ASSERT_TRUE(save_settings_file(home() / "settings.json", settings));
    }
    static Settings settings_with(bool join, std::string after_start, std::string window) {
        Settings settings;
        settings.memory_mb = 6144;
        settings.join_server = join;
        settings.after_start = std::move(after_start);
        settings.window = std::move(window);
        return settings;
    }
    // The arguments Prism should get, one item each. The home folder's name has a blank, so an
    // argument split at blanks would show up as an extra item.
    ArgumentRecord launch(std::vector<std::string> extra = {}) const {
        ArgumentRecord record = {"--dir", prism_data_dir(home()).string(), "--launch", "gtnh"};
        record.insert(record.end(), extra.begin(), extra.end());
        return record;
    }

private:
    test::ScopedEnv m_home;
    test::ScopedEnv m_prism;
    test::ScopedEnv m_log;
};

TEST_F(PlayTest, StartsPrismOnTheInstanceJoiningTheServerWhenAsked) {
    struct Case {
        bool join;
        std::string server;
        ArgumentRecord expected;
    };
    // The server is passed on as one argument exactly as stored, blanks and colons included. An
    // empty server adds no --server even when joining is on, and with joining off the server is
    // ignored.
    const std::vector<Case> cases = {
        {true, "play.example.org:25570", launch({"--server", "play.example.org:25570"})},
        {true, " host with blanks:1:2 ", launch({"--server", " host with blanks:1:2 "})},
        {true, "", launch()},
        {false, "play.example.org", launch()},
    };
    std::vector<ArgumentRecord> expected;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.server);
        store_server(c.server);
        store_settings(settings_with(c.join, "stay", ""));
        RecordingWindow window;
        EXPECT_EQ(play(window), std::string("null"));
        EXPECT_TRUE(window.requests.empty());
        // The log is not cleared between cases, so the expected list grows with it: after the
        // third case it holds three records.
        expected.push_back(c.expected);
        EXPECT_EQ(test::wait_for_argument_records(log(), expected.size()), expected);
    }
}

TEST_F(PlayTest, AsksTheWindowToMinimiseUnlessToldToCloseOrStay) {
    store_server("s");
    struct Case {
        std::string after_start;
        std::vector<std::string> requests;
    };
    // The words are matched exactly. "Close" and "Stay" with a capital letter, and an empty
    // setting, fall back to minimising.
    const std::vector<Case> cases = {
        {"minimize", {"minimize"}}, {"close", {"close"}}, {"stay", {}},
        {"Close", {"minimize"}},    {"", {"minimize"}},   {"Stay", {"minimize"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.after_start);
        store_settings(settings_with(true, c.after_start, ""));
        RecordingWindow window;
        EXPECT_EQ(play(window), std::string("null"));
        EXPECT_EQ(window.requests, c.requests);
    }
}

TEST_F(PlayTest, RefusesWithoutAListOrAPrism) {
    std::filesystem::create_directories(instance_dir(home()));
    // A configuration already there shows below that both refusals come before it is rewritten.
    write_text(instance_cfg(), "[General]\nname=mine\n");
    RecordingWindow window;
    Result<std::string> no_list = play(window);
    ASSERT_FALSE(no_list);
    EXPECT_EQ(no_list.error().text, "Сначала нужно установить сборку.");

    store_server("s");
    // Hides the fixture's Prism with a path where no file is. The manifest is stored by now, so
    // this is the one thing still missing.
    test::ScopedEnv missing("TOLVEK_PRISM_EXE", (dir() / "no-prism").c_str());
    Result<std::string> no_prism = play(window);
    ASSERT_FALSE(no_prism);
    EXPECT_EQ(no_prism.error().text, "Prism не установлен. Нажми «Проверить файлы».");

    EXPECT_TRUE(window.requests.empty());
    EXPECT_EQ(read_text(instance_cfg()), "[General]\nname=mine\n");
    EXPECT_FALSE(std::filesystem::exists(log()));
}

TEST_F(PlayTest, APrismThatCannotStartIsReportedAfterTheConfigurationIsWritten) {
    store_server("s");
    store_settings(settings_with(true, "minimize", "full"));
    std::filesystem::create_directories(minecraft_dir(home()));
    write_text(instance_cfg(), "[General]\n");
    // The file exists, so Prism counts as installed, but it has no run bit, so starting it fails
    // with EACCES.
    const auto not_executable = dir() / "prismlauncher";
    write_text(not_executable, "#!/bin/sh\n");
    ::chmod(not_executable.c_str(), 0644);
    test::ScopedEnv prism("TOLVEK_PRISM_EXE", not_executable.c_str());
    RecordingWindow window;
    Result<std::string> answer = play(window);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().text, "Не удалось запустить Prism: " + system_error(EACCES).text);
    EXPECT_TRUE(window.requests.empty());
    // The settings were already written when the start failed: the memory went from the settings
    // into instance.cfg, and "full" created an options.txt. No window request was made, so the
    // window stays to show the error.
    EXPECT_NE(read_text(instance_cfg()).find("MaxMemAlloc=6144\n"), std::string::npos);
    EXPECT_EQ(read_text(options()), "lang:ru_RU\nfullscreen:true\n");
}

TEST_F(PlayTest, AnInstanceConfigurationThatCannotBeWrittenStopsTheStart) {
    store_server("s");
    store_settings(settings_with(true, "minimize", "full"));
    std::filesystem::create_directories(instance_cfg()); // a folder where the file should be
    write_text(options(), "fullscreen:false\n");
    RecordingWindow window;
    Result<std::string> answer = play(window);
    ASSERT_FALSE(answer);
    // Writing over a folder gives EISDIR, which reaches the player as a user message.
    EXPECT_EQ(answer.error().text, user_error_message(system_error(EISDIR)));
    // "full" would have changed this to true. It is still false, so instance.cfg is written first
    // and its failure stops everything behind it.
    EXPECT_EQ(read_text(options()), "fullscreen:false\n");
    EXPECT_TRUE(window.requests.empty());
    EXPECT_FALSE(std::filesystem::exists(log()));
}

TEST_F(PlayTest, RewritesTheInstanceConfigurationFromTheSettings) {
    store_server("s");
    store_settings(settings_with(true, "stay", "1600x900"));
    std::filesystem::create_directories(instance_dir(home()));
    // One key that the settings replace and one that they know nothing about. The memory goes from
    // 2048 to 6144, the width is taken out of "1600x900", and the notes line has to survive.
    write_text(instance_cfg(), "[General]\nMaxMemAlloc=2048\nnotes=mine\n");
    RecordingWindow window;
    ASSERT_EQ(play(window), std::string("null"));
    const std::string cfg = read_text(instance_cfg());
    EXPECT_NE(cfg.find("MaxMemAlloc=6144\n"), std::string::npos) << cfg;
    EXPECT_NE(cfg.find("MinecraftWinWidth=1600\n"), std::string::npos) << cfg;
    EXPECT_NE(cfg.find("notes=mine\n"), std::string::npos) << cfg;
}

TEST_F(PlayTest, SetsTheFullscreenLineOnlyForAWindowChoice) {
    store_server("s");
    struct Case {
        std::string window;
        std::optional<std::string> before; // nothing: no options.txt
        std::optional<std::string> after;
    };
    // An empty choice leaves the file alone, down to its carriage returns. "full" means fullscreen
    // and any other text here means a window, even "fullscreen". A missing file is created with a
    // lang line, while an empty one gets just the fullscreen line.
    const std::vector<Case> cases = {
        {"", std::nullopt, std::nullopt},
        {"", "fullscreen:true\r\n", "fullscreen:true\r\n"},
        {"full", std::nullopt, "lang:ru_RU\nfullscreen:true\n"},
        {"full", "a\nfullscreen:false\nb\n", "a\nb\nfullscreen:true\n"},
        {"1600x900", "a\r\nfullscreen:true\r\nfullscreen:true\r\n", "a\nfullscreen:false\n"},
        {"fullscreen", "", "fullscreen:false\n"},
        {"full", "caf\xe9\n", "caf\xe9\n"}, // not UTF-8: left alone, Prism starts all the same
    };
    std::size_t starts = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.window + " / " + c.before.value_or("no file"));
        // Starts each case without the options.txt of the one before, which a case with no file
        // would otherwise find.
        std::filesystem::remove_all(minecraft_dir(home()));
        std::filesystem::create_directories(minecraft_dir(home()));
        if (c.before)
            write_text(options(), *c.before);
        store_settings(settings_with(true, "stay", c.window));
        RecordingWindow window;
        EXPECT_EQ(play(window), std::string("null"));
        EXPECT_EQ(std::filesystem::exists(options()), c.after.has_value());
        if (c.after) {
            EXPECT_EQ(read_text(options()), *c.after);
        }
        // Waits for this case's start before the next one begins, and the count shows that there
        // was just one start per case.
        EXPECT_EQ(test::wait_for_argument_records(log(), ++starts).size(), starts);
    }
}

TEST_F(PlayTest, AMissingGameFolderDoesNotStopTheStart) {
    store_server("s");
    // "full" asks for a line in options.txt, but the folder for it does not exist. The line is
    // given up, the folder is not created, and Prism starts all the same.
    store_settings(settings_with(true, "stay", "full"));
    RecordingWindow window;
    EXPECT_EQ(play(window), std::string("null"));
    EXPECT_FALSE(std::filesystem::exists(minecraft_dir(home())));
    EXPECT_EQ(test::wait_for_argument_records(log(), 1),
              std::vector<ArgumentRecord>{launch({"--server", "s"})});
}

TEST_F(PlayTest, WhileTheGameRunsOptionsStayAndPrismStartsAgain) {
    store_server("s");
    store_settings(settings_with(true, "stay", "full"));
    std::filesystem::create_directories(minecraft_dir(home()));
    write_text(options(), "fullscreen:false\n");
    // A running program whose file is the runtime's launcher: the game.
    const auto java = home() / "java" / "bin" / "java";
    std::filesystem::create_directories(java.parent_path());
    std::filesystem::copy_file("/bin/sleep", java);
    const pid_t game = test::spawn_process({java.string(), "30"});
    ASSERT_GT(game, 0);
    RecordingWindow window;
    // The answer is kept and checked once the process is gone, so that it does not outlive the
    // test.
    const Result<std::string> answer = play(window);
    ::kill(game, SIGKILL);
    test::wait_for_exit(game);
    EXPECT_EQ(answer, std::string("null"));
    // "full" was asked for, but the running game holds its options and could write over the
    // change, so the file is left as it is.
    EXPECT_EQ(read_text(options()), "fullscreen:false\n");
    EXPECT_EQ(test::wait_for_argument_records(log(), 1),
              std::vector<ArgumentRecord>{launch({"--server", "s"})});
}

// Through tolvek-invoke: the window request is a line on its error stream, and Prism goes on
// running after the tool has ended.
TEST_F(PlayTest, PrismOutlivesTheToolThatStartedIt) {
    store_server("play.example.org:25570");
    store_settings(settings_with(true, "close", ""));
    const auto record = dir() / "running";
    const auto gate = dir() / "gate";
    const auto prism = dir() / "waiting-prism";
    // The script writes its process id and its arguments, one per line, to a temporary name and
    // then renames it, so that the test cannot read half a record. It then runs until the gate
    // file appears or the test's folder is gone.
    write_text(prism, "#!/bin/sh\n"
                      "printf '%s\\n' \"$$\" \"$@\" >\"" +
                          record.string() +
                          ".tmp\"\n"
                          "mv \"" +
                          record.string() + ".tmp\" \"" + record.string() +
                          "\"\n"
                          "while [ ! -e \"" +
                          gate.string() + "\" ] && [ -d \"" + dir().string() +
                          "\" ]; do sleep 0.05; done\n");
    ::chmod(prism.c_str(), 0755);
    // Lets the script end however the test is left, including by a failed ASSERT.
    struct OpenGate {
        std::filesystem::path path;
        ~OpenGate() { write_text(path, ""); }
    } open_gate{gate};
    test::ScopedEnv exe("TOLVEK_PRISM_EXE", prism.c_str());

    const test::ProcessResult run = test::run_process({TOLVEK_INVOKE_PATH, "play"});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out, "null\n");
    EXPECT_EQ(run.err, "window: close\n");
    // The tool may end before the script has written its record, so the test waits for the file to
    // appear.
    ASSERT_TRUE(test::eventually([&] { return std::filesystem::exists(record); }));
    std::ifstream in(record);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    // The process id and six arguments: --dir and its folder, --launch and gtnh, --server and the
    // address.
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()),
              launch({"--server", "play.example.org:25570"}));
    const int pid = std::stoi(lines[0]);
    // Still running now that the tool has ended, and not left as a zombie.
    EXPECT_EQ(::kill(pid, 0), 0);
    // The program's name stands in brackets in this file and may itself hold blanks or brackets,
    // so the last closing one is looked for. In "4711 (waiting-prism) S" the state letter is two
    // places behind it. This check is needed because the signal 0 above also succeeds for a
    // zombie.
    const std::string stat = read_text("/proc/" + lines[0] + "/stat");
    const std::size_t state = stat.rfind(')');
    ASSERT_NE(state, std::string::npos);
    EXPECT_NE(stat.substr(state + 2, 1), "Z") << stat;
}

} // namespace
} // namespace tolvek
