// A job killed at any moment, then run again to its end (the same command, then prepare), must
// leave the home exactly as one uninterrupted run does. Each scenario makes a reference home once,
// then kills the command again and again at different moments, completes it and compares: the
// instance's and the components' files with their bytes, originals/ and backups/, state.json,
// settings.json and what else the home holds. Where a kill lands depends on timing; the verdict
// does not: every completed home must equal the reference, wherever the kill fell.
//
// TOLVEK_KILL_LOOP_KILLS sets the kills per scenario (bench/kill_loop.sh runs hundreds);
// TOLVEK_KILL_LOOP_SEED the seed of the kill moments.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "demo_pack/demo_pack.h"
#include "home/home.h"
#include "home/settings.h"
#include "home/state.h"
#include "support/demo_pack_hosts.h"
#include "support/invoke.h"
#include "support/temp_dir.h"

extern char** environ;

namespace tolvek {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using test::read_text;
using test::write_text;

std::uint64_t env_number(const char* name, std::uint64_t fallback) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0')
        return fallback;
    return std::strtoull(value, nullptr, 10);
}

// Everything of a home that a run leaves and the next one reads, as comparable text: each file
// by its bytes, each link by its target, each folder by its name. Left out: tmp/ (downloads
// kept for reuse, removed by a run without failures) and the JSON files' .tmp and .bak siblings.
struct HomeView {
    std::map<std::string, std::string> entries;
    State state;
    Settings settings;
    bool operator==(const HomeView&) const = default;
};

HomeView view_of(const fs::path& home) {
    HomeView view;
    for (auto it = fs::recursive_directory_iterator(home); it != fs::recursive_directory_iterator();
         ++it) {
        const std::string relative = it->path().lexically_relative(home).generic_string();
        if (it.depth() == 0 && (relative == "tmp" || relative.ends_with(".json.bak") ||
                                relative.ends_with(".json.tmp"))) {
            if (it->is_directory())
                it.disable_recursion_pending();
            continue;
        }
        if (it->is_symlink())
            view.entries[relative] = "link " + fs::read_symlink(it->path()).string();
        else if (it->is_directory())
            view.entries[relative] = "folder";
        else
            view.entries[relative] = "file " + read_text(it->path());
    }
    view.state = load_state(home);
    view.settings = load_settings(home);
    return view;
}

// The first few differences, for the failure message.
std::string differences(const HomeView& want, const HomeView& got) {
    std::string out;
    int shown = 0;
    auto note = [&](const std::string& line) {
        if (shown++ < 12)
            out += "  " + line + "\n";
    };
    for (const auto& [path, text] : want.entries) {
        auto other = got.entries.find(path);
        if (other == got.entries.end())
            note("missing " + path);
        else if (other->second != text)
            note("differs " + path);
    }
    for (const auto& [path, text] : got.entries) {
        if (!want.entries.contains(path))
            note("extra " + path);
    }
    if (!(want.state == got.state))
        note("state.json differs:\n" + state_json(want.state) + "\n---\n" + state_json(got.state));
    if (!(want.settings == got.settings))
        note("settings.json differs");
    return out;
}

void copy_tree(const fs::path& from, const fs::path& to) {
    fs::remove_all(to);
    fs::create_directories(to);
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
}

// How one killed run went.
struct KilledRun {
    // False when the command ended by itself before the kill came.
    bool killed = false;
};

// When to kill: `after_records` progress records seen (0: from the start), then `delay` on.
struct KillAt {
    std::size_t after_records = 0;
    std::chrono::microseconds delay{0};
};

// Runs tolvek-invoke with `args` in the current environment and kills it as `at` says, reading
// its progress records (standard error) as they come.
KilledRun run_and_kill(const std::vector<std::string>& args, const KillAt& at) {
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return {};
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> argv = {TOLVEK_INVOKE_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> raw;
    for (std::string& arg : argv)
        raw.push_back(arg.data());
    raw.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, raw[0], &actions, nullptr, raw.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    if (rc != 0) {
        ::close(pipe_fds[0]);
        ADD_FAILURE() << "cannot start tolvek-invoke: " << std::strerror(rc);
        return {};
    }
    const int err = pipe_fds[0];
    std::size_t lines = 0;
    bool open = true;
    std::optional<Clock::time_point> deadline;
    if (at.after_records == 0)
        deadline = Clock::now() + at.delay;
    char buffer[4096];
    while (open) {
        int wait_ms = -1;
        if (deadline) {
            const auto left = *deadline - Clock::now();
            if (left <= Clock::duration::zero())
                break;
            wait_ms = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
        }
        pollfd fd{err, POLLIN, 0};
        const int ready = ::poll(&fd, 1, wait_ms);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready == 0)
            continue; // the deadline is checked above
        const ssize_t n = ::read(err, buffer, sizeof buffer);
        if (n <= 0) {
            open = false;
            break;
        }
        if (deadline)
            continue;
        for (ssize_t i = 0; i < n; ++i) {
            if (buffer[i] == '\n' && ++lines == at.after_records) {
                deadline = Clock::now() + at.delay;
                break;
            }
        }
    }
    ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    ::close(err);
    return KilledRun{WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL};
}

class KillLoop : public test::TempDirTest {
protected:
    fs::path home() const { return dir() / "home"; }
    fs::path game() const { return minecraft_dir(home()); }
    fs::path start() const { return dir() / "start"; }

    void SetUp() override {
        demo::PackOptions options;
        options.total_bytes = 4 << 20;
        options.file_count = 90;
        m_host = std::make_unique<test::DemoFaultServer>(dir() / "pack", options);
    }

    test::InvokeRun invoke(const std::vector<std::string>& args) {
        return test::run_invoke({home(), m_host->manifest_url()}, args);
    }
    void must_invoke(const std::vector<std::string>& args) {
        auto run = invoke(args);
        ASSERT_EQ(run.exit_code, 0) << run.answer;
    }

    // The home as it is now becomes the start of every run of the scenario.
    void keep_start() { copy_tree(home(), start()); }

    // Runs `command` from the start uninterrupted, then prepare: the reference. Then, `kills`
    // times: from the start, `command` killed at a moment chosen from the reference run, then
    // `command` again and prepare, each to its end; the home must equal the reference.
    void kill_loop(const std::vector<std::string>& command) {
        copy_tree(start(), home());
        const auto began = Clock::now();
        auto reference_run = invoke(command);
        const auto took = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() -
                                                                                began);
        ASSERT_EQ(reference_run.exit_code, 0) << reference_run.answer;
        must_invoke({"prepare"});
        const HomeView reference = view_of(home());

        // The last record before the files are placed: the moments after it are the install
        // and removal passes, the resource-pack line and the closing saves.
        std::size_t last_fetch = 0;
        for (std::size_t i = 0; i < reference_run.records.size(); ++i) {
            const std::string& record = reference_run.records[i];
            if (record.find(R"("stage":"files")") != std::string::npos ||
                record.find(R"("stage":"download")") != std::string::npos)
                last_fetch = i + 1;
        }
        const std::size_t records = reference_run.records.size();

        const std::uint64_t kills = env_number("TOLVEK_KILL_LOOP_KILLS", 10);
        const std::uint64_t seed = env_number("TOLVEK_KILL_LOOP_SEED", 20261229);
        std::mt19937_64 random(
            seed ^ std::hash<std::string>{}(
                       ::testing::UnitTest::GetInstance()->current_test_info()->name()));
        auto up_to = [&](std::int64_t most) {
            return std::uniform_int_distribution<std::int64_t>(0, std::max<std::int64_t>(most, 0))(
                random);
        };

        std::uint64_t landed = 0;
        std::uint64_t equal = 0;
        for (std::uint64_t round = 0; round < kills; ++round) {
            KillAt at;
            switch (round % 4) {
            case 0: // a random moment of the whole run
                at.delay = std::chrono::microseconds(up_to(took.count()));
                break;
            case 1: // at a progress record
                at.after_records = 1 +
                                   static_cast<std::size_t>(up_to(records > 0 ? records - 1 : 0));
                break;
            default: // a random moment after the last download began
                at.after_records = last_fetch;
                at.delay = std::chrono::microseconds(up_to(took.count() / 4));
                break;
            }
            copy_tree(start(), home());
            KilledRun killed;
            {
                test::ScopedEnv h("TOLVEK_HOME", home().c_str());
                test::ScopedEnv m("TOLVEK_MANIFEST", m_host->manifest_url().c_str());
                test::ScopedEnv p("TOLVEK_PRISM_EXE", nullptr);
                test::WithoutProxy no_proxy;
                killed = run_and_kill(command, at);
            }
            landed += killed.killed ? 1 : 0;
            auto again = invoke(command);
            ASSERT_EQ(again.exit_code, 0) << "round " << round << ": " << again.answer;
            must_invoke({"prepare"});
            const HomeView completed = view_of(home());
            if (completed == reference)
                ++equal;
            else
                ADD_FAILURE() << "round " << round << " (records " << at.after_records << ", delay "
                              << at.delay.count() << " us) differs from the reference:\n"
                              << differences(reference, completed);
        }
        std::cout << "kill loop " << ::testing::UnitTest::GetInstance()->current_test_info()->name()
                  << ": " << kills << " runs, " << landed << " killed, " << equal
                  << " completed homes equal to the reference" << std::endl;
    }

    std::unique_ptr<test::DemoFaultServer> m_host;
};

// Two add-ons on, one of them a resource pack in a one_of group.
constexpr const char* k_settings = R"({"addons": ["soundpack", "textures-32x"]})";

TEST_F(KillLoop, FirstInstall) {
    write_text(home() / "settings.json", k_settings);
    keep_start();
    kill_loop({"prepare"});
}

TEST_F(KillLoop, Update) {
    write_text(home() / "settings.json", k_settings);
    must_invoke({"prepare"});
    // The player's own changes: a managed config and mod edited, an own file where the new list
    // will place one, a pack taken out of the line.
    const Manifest& old_list = m_host->manifest();
    write_text(game() / "config/tolvek/motd.cfg", "the player's motd\n");
    write_text(game() / "mods/server-mod-0.jar", "the player's patched mod");
    write_text(game() / "mods/new-mod.jar", "the player's own new-mod");
    keep_start();

    Manifest list = old_list;
    list.revision += 1;
    std::vector<FileEntry> files;
    for (const FileEntry& file : list.files) {
        // Given up: an original from the pack comes back, a core pack leaves the line.
        if (file.path == "config/tolvek/server.cfg" || file.path == "resourcepacks/TOLVEK-Core.zip")
            continue;
        files.push_back(file);
    }
    // New versions of a few files, a new mod and a new pack.
    for (FileEntry& file : files) {
        if (file.path == "mods/server-mod-0.jar" || file.path == "scripts/tolvek.zs" ||
            file.path.starts_with("mods/server-mod-1"))
            file.source = m_host->add_file("files2/" + file.path, "new version of " + file.path);
    }
    files.push_back(
        {"mods/new-mod.jar", m_host->add_file("files2/mods/new-mod.jar", "new-mod 1.0")});
    files.push_back({"resourcepacks/TOLVEK-Extra.zip",
                     m_host->add_file("files2/resourcepacks/TOLVEK-Extra.zip", "extra pack")});
    files.push_back(
        {"config/aaa-first.cfg", m_host->add_file("files2/config/aaa-first.cfg", "first")});
    // Renamed by letter case only: a file, and an add-on's pack that the line names.
    for (FileEntry& file : files) {
        if (file.path == "tolvek/welcome.txt")
            file.path = "tolvek/Welcome.txt";
    }
    for (Addon& addon : list.addons) {
        for (FileEntry& file : addon.files) {
            if (file.path == "resourcepacks/TOLVEK-Sounds.zip")
                file.path = "resourcepacks/tolvek-sounds.zip";
        }
    }
    list.files = files;
    m_host->publish(list);
    kill_loop({"prepare"});

    // The last completed home shows the update did what the scenario says.
    EXPECT_TRUE(fs::is_regular_file(game() / "tolvek/Welcome.txt"));
    EXPECT_FALSE(fs::exists(game() / "tolvek/welcome.txt"));
    const std::string options = read_text(game() / "options.txt");
    EXPECT_NE(options.find("\"tolvek-sounds.zip\""), std::string::npos) << options;
    EXPECT_EQ(options.find("TOLVEK-Sounds.zip"), std::string::npos) << options;
    EXPECT_EQ(options.find("TOLVEK-Core.zip"), std::string::npos) << options;
    EXPECT_NE(options.find("TOLVEK-Extra.zip"), std::string::npos) << options;
    EXPECT_EQ(read_text(home() / "backups/mods/server-mod-0.jar.1"), "the player's patched mod");
    EXPECT_EQ(read_text(home() / "originals/mods/new-mod.jar"), "the player's own new-mod");
    EXPECT_FALSE(fs::exists(home() / "originals/config/tolvek/server.cfg"));
    EXPECT_EQ(read_text(game() / "config/tolvek/motd.cfg"), "the player's motd\n");
}

TEST_F(KillLoop, AddonOn) {
    write_text(home() / "settings.json", k_settings);
    must_invoke({"prepare"});
    // The player's own pack and config where the add-on places its files.
    write_text(game() / "resourcepacks/GTNH-Faithful-64x.zip", "the player's own 64x pack");
    write_text(game() / "config/textures64/ctm.cfg", "the player's ctm settings\n");
    keep_start();
    kill_loop({"set_addon", R"({"id": "textures-64x", "on": true})"});
}

TEST_F(KillLoop, AddonOff) {
    write_text(home() / "settings.json", k_settings);
    must_invoke({"prepare"});
    write_text(game() / "resourcepacks/GTNH-Faithful-64x.zip", "the player's own 64x pack");
    write_text(game() / "config/textures64/ctm.cfg", "the player's ctm settings\n");
    must_invoke({"set_addon", R"({"id": "textures-64x", "on": true})"});
    EXPECT_EQ(read_text(home() / "originals/resourcepacks/GTNH-Faithful-64x.zip"),
              "the player's own 64x pack");
    keep_start();
    kill_loop({"set_addon", R"({"id": "textures-64x", "on": false})"});

    EXPECT_EQ(read_text(game() / "resourcepacks/GTNH-Faithful-64x.zip"),
              "the player's own 64x pack");
    EXPECT_EQ(read_text(game() / "config/textures64/ctm.cfg"), "the player's ctm settings\n");
    EXPECT_FALSE(fs::exists(home() / "originals/resourcepacks/GTNH-Faithful-64x.zip"));
    EXPECT_EQ(load_settings(home()).addons, std::set<std::string>{"soundpack"});
}

} // namespace
} // namespace tolvek
