/*
 * Runs the set_addon command against a demo pack served by a local test host and compares its
 * answer with what is left on disk. Most tests first install the pack with "prepare", then switch
 * add-ons and look at four things together: the placed files, the record of managed files, the
 * enabled ids in the settings and the resourcePacks line of options.txt. Failures are provoked
 * from outside, by a changed server reply, a file in the way, a running program or a mount, so the
 * command under test runs unaltered.
 */
#include "install/addon_switch.h"

#include <csignal>
#include <filesystem>

#include <gtest/gtest.h>

#include "commands/dispatcher.h"
#include "home/home.h"
#include "home/settings.h"
#include "install/busy_lock.h"
#include "json/json_writer.h"
#include "support/background_process.h"
#include "support/demo_pack_hosts.h"
#include "support/invoke.h"
#include "support/sync.h"
#include "support/temp_dir.h"

namespace tolvek {
namespace {

namespace fs = std::filesystem;
using test::read_text;

// The answers are compared word for word. Which one is due depends on the add-on and on the game:
// the second is for a resource pack switched on while the game runs, the third for a shader pack.
const std::string k_installed_on = "установлено и включено, увидишь при запуске игры";
const std::string k_turn_on_in_game = "установлено. Включи в игре: Настройки → Пакеты ресурсов";
const std::string k_shader = "установлено. Выбери его в игре: Настройки графики → Шейдеры";

// The demo pack's add-ons, in list order.
enum AddonIndex { journeymap, soundpack, complementary, textures32, textures64 };

// Everything lives in one temporary directory: "home" for the installation and "pack" for what the
// host serves. The helpers read the state from disk again on each call, so a check after a switch
// sees what the command really wrote.
class SetAddonEndToEnd : public test::TempDirTest {
protected:
    fs::path home() const { return dir() / "home"; }
    fs::path game() const { return minecraft_dir(home()); }

    // A fatal assertion in a helper leaves only the helper, so a test goes on after a failed
    // install; its later checks then fail as well.
    void install() {
        auto run = test::run_invoke({home(), m_host.manifest_url()}, {"prepare"});
        ASSERT_EQ(run.exit_code, 0) << run.answer;
    }
    test::InvokeRun set_addon(const std::string& id, bool on) {
        // The writer quotes the id and yields an argument such as {"id":"journeymap","on":true}.
        json::Writer args;
        args.begin_object().member("id", id).member("on", on).end_object();
        return test::run_invoke({home(), m_host.manifest_url()}, {"set_addon", args.text()});
    }
    // The answer text of a switch that ran (a JSON string either way).
    std::string answer(const std::string& id, bool on) { return set_addon(id, on).answer; }
    const Addon& addon(AddonIndex index) const { return m_host.manifest().addons[index]; }
    // True when none of the add-on's files is out of line. This is not the opposite of gone: an
    // add-on with one of two files on disk is neither placed nor gone.
    bool placed(AddonIndex index) const {
        return test::files_out_of_line(home(), addon(index).files).empty();
    }
    bool gone(AddonIndex index) const {
        for (const FileEntry& file : addon(index).files) {
            if (fs::exists(game() / file.path))
                return false;
        }
        return true;
    }
    std::set<std::string> enabled() const { return load_settings(home()).addons; }
    // Cuts from the key up to the line break. For "a:1\nresourcePacks:[]\n" the key is at 4 and
    // the break at 20, which gives the 16 characters "resourcePacks:[]". Without the key the
    // result is empty, and a last line without a break is taken to the end of the text.
    std::string resource_packs_line() const {
        const std::string text = read_text(game() / "options.txt");
        const auto at = text.find("resourcePacks:");
        return at == std::string::npos ? "" : text.substr(at, text.find('\n', at) - at);
    }

    test::DemoFaultServer m_host{dir() / "pack"};
};

TEST_F(SetAddonEndToEnd, NeedsAFinishedInstallation) {
    EXPECT_EQ(answer("journeymap", true), json::quote("Сначала установи сборку."));
    // Replaces the reply for the Java archive, so that "prepare" gets as far as saving the
    // manifest and then fails. A saved manifest alone must not count as a finished installation,
    // and the refused switch must not create the settings file.
    m_host.server().on(m_host.path_of(m_host.manifest().java.source.url), test::Reply{});
    auto failed = test::run_invoke({home(), m_host.manifest_url()}, {"prepare"});
    ASSERT_EQ(failed.exit_code, 1);
    ASSERT_TRUE(fs::exists(home() / "manifest.json"));
    auto run = set_addon("journeymap", true);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.answer, json::quote("Сначала установи сборку."));
    EXPECT_FALSE(fs::exists(home() / "settings.json"));
}

TEST_F(SetAddonEndToEnd, AnswersByWhatTheAddOnHolds) {
    install();
    const std::string core_line = R"(resourcePacks:["TOLVEK-Core.zip"])";
    ASSERT_EQ(resource_packs_line(), core_line);

    auto map_on = set_addon("journeymap", true);
    EXPECT_EQ(map_on.exit_code, 0);
    EXPECT_EQ(map_on.answer, json::quote(k_installed_on));
    // The list of stages may be empty or repeat; what counts is that no stage other than these two
    // is reported.
    for (const std::string& stage : map_on.stages)
        EXPECT_TRUE(stage == "files" || stage == "download") << stage;
    EXPECT_TRUE(placed(journeymap));
    EXPECT_EQ(resource_packs_line(), core_line) << "a mod needs no pack line change";

    EXPECT_EQ(answer("soundpack", true), json::quote(k_installed_on));
    EXPECT_TRUE(placed(soundpack));
    // An added pack goes behind the core pack, and the core pack stays in the line throughout.
    EXPECT_EQ(resource_packs_line(), R"(resourcePacks:["TOLVEK-Core.zip","TOLVEK-Sounds.zip"])");
    EXPECT_EQ(answer("soundpack", true), json::quote(k_installed_on)) << "already on";

    EXPECT_EQ(answer("complementary", true), json::quote(k_shader));
    EXPECT_TRUE(placed(complementary));
    EXPECT_EQ(enabled(), (std::set<std::string>{"complementary", "journeymap", "soundpack"}));

    // Switching one add-on off must leave the files of the others in place.
    EXPECT_EQ(answer("journeymap", false), json::quote("удалено"));
    EXPECT_TRUE(gone(journeymap));
    EXPECT_TRUE(placed(soundpack));
    EXPECT_EQ(answer("soundpack", false), json::quote("удалено"));
    EXPECT_EQ(resource_packs_line(), core_line);
    EXPECT_EQ(enabled(), std::set<std::string>{"complementary"});

    // An unknown id is refused when switched on but accepted when switched off, since the wanted
    // state is already reached. Neither call changes the enabled set.
    EXPECT_EQ(answer("no-such-addon", true), json::quote("Этого дополнения больше нет в списке."));
    EXPECT_EQ(answer("no-such-addon", false), json::quote("удалено"));
    EXPECT_EQ(enabled(), std::set<std::string>{"complementary"});
    // After all these switches the files of the pack itself are still as the manifest lists them.
    EXPECT_TRUE(test::files_out_of_line(home(), m_host.manifest().files).empty());
}

TEST_F(SetAddonEndToEnd, OneOfReplacesTheOtherOfItsGroup) {
    install();
    EXPECT_EQ(answer("textures-32x", true), json::quote(k_installed_on));
    EXPECT_EQ(resource_packs_line(),
              R"(resourcePacks:["TOLVEK-Core.zip","GTNH-Faithful-32x.zip"])");
    // Nobody switches the 32x pack off here: switching on the 64x one has to remove its files, its
    // id, its place in the line and its record.
    EXPECT_EQ(answer("textures-64x", true), json::quote(k_installed_on));
    EXPECT_TRUE(placed(textures64));
    EXPECT_TRUE(gone(textures32));
    EXPECT_EQ(enabled(), std::set<std::string>{"textures-64x"});
    EXPECT_EQ(resource_packs_line(),
              R"(resourcePacks:["TOLVEK-Core.zip","GTNH-Faithful-64x.zip"])");
    // The record is keyed by the path in lower case, unlike the file name in options.txt.
    EXPECT_FALSE(load_state(home()).files.contains("resourcepacks/gtnh-faithful-32x.zip"));
}

TEST_F(SetAddonEndToEnd, AFailingDownloadLeavesEverythingAsItWas) {
    install();
    // An add-on that is already on gives the failed switch something to damage: its files, its id
    // and the pack line are compared afterwards.
    ASSERT_EQ(answer("journeymap", true), json::quote(k_installed_on));
    const std::string line = resource_packs_line();
    test::Reply missing;
    missing.status = 404;
    m_host.server().on(m_host.path_of(addon(textures64).files[0].source.url), missing);

    auto run = set_addon("textures-64x", true);
    EXPECT_EQ(run.exit_code, 1);
    // The answer names the file by its path in the game folder and gives the status the server
    // sent.
    EXPECT_EQ(run.answer,
              json::quote("resourcepacks/GTNH-Faithful-64x.zip: сервер ответил ошибкой 404"));
    EXPECT_EQ(enabled(), std::set<std::string>{"journeymap"});
    EXPECT_TRUE(gone(textures64));
    EXPECT_TRUE(placed(journeymap));
    EXPECT_EQ(resource_packs_line(), line);
}

// The add-on's first file (by key) is placed, its second cannot be: the player's pack at that
// path cannot be put aside (a file stands where the originals' folder would be). The placed file
// goes again, the player's pack stays, nothing is chosen.
TEST_F(SetAddonEndToEnd, ASwitchOnWhoseLaterFileFailsTakesTheEarlierOneAway) {
    install();
    const std::string line = resource_packs_line();
    // No record exists for this file, so it belongs to the player and has to be put aside before
    // the add-on's pack can take its path.
    test::write_text(game() / "resourcepacks/GTNH-Faithful-64x.zip", "the player's own pack");
    test::write_text(home() / "originals/resourcepacks", "a file in the way");

    auto run = set_addon("textures-64x", true);
    EXPECT_EQ(run.exit_code, 1) << run.answer;
    // The config file sorts before the resource pack ("c" before "r"), so it was placed before the
    // failure. Both the file and its record have to be gone again.
    EXPECT_FALSE(fs::exists(game() / "config/textures64/ctm.cfg"));
    EXPECT_FALSE(load_state(home()).files.contains("config/textures64/ctm.cfg"));
    EXPECT_EQ(read_text(game() / "resourcepacks/GTNH-Faithful-64x.zip"), "the player's own pack");
    EXPECT_TRUE(enabled().empty());
    EXPECT_EQ(resource_packs_line(), line);
}

TEST_F(SetAddonEndToEnd, WhileTheGameRunsThePackLineIsLeftAlone) {
    install();
    // The whole file is kept for comparison, so a change to another line would show as well.
    const std::string options = read_text(game() / "options.txt");
    // A running program's file cannot be opened for writing: a real binary stands in for Java.
    const fs::path java = home() / "java/bin/java";
    fs::copy_file("/bin/sleep", java, fs::copy_options::overwrite_existing);
    // Started by the time the constructor returns: posix_spawn waits for the exec.
    test::BackgroundProcess game_running({java.string(), "60"});
    ASSERT_TRUE(game_running.started());

    // The files are placed and the choice is saved even now. Only the pack line has to wait, which
    // is why the answer sends the player to the game's own menu.
    EXPECT_EQ(answer("soundpack", true), json::quote(k_turn_on_in_game));
    EXPECT_TRUE(placed(soundpack));
    EXPECT_EQ(enabled(), std::set<std::string>{"soundpack"});
    EXPECT_EQ(read_text(game() / "options.txt"), options);
    game_running.stop(SIGTERM);

    // The next job after the game ended puts the pack in the line all the same.
    auto run = test::run_invoke({home(), m_host.manifest_url()}, {"prepare"});
    ASSERT_EQ(run.exit_code, 0) << run.answer;
    EXPECT_EQ(resource_packs_line(), R"(resourcePacks:["TOLVEK-Core.zip","TOLVEK-Sounds.zip"])");
}

// A pack held busy (a mount point cannot be removed: EBUSY, as a file open in the game on
// Windows) only warns: the switch says so and keeps what it did.
TEST_F(SetAddonEndToEnd, APackThatCannotBeRemovedIsNamed) {
    install();
    ASSERT_EQ(answer("textures-32x", true), json::quote(k_installed_on));
    const fs::path held = game() / addon(textures32).files[0].path;
    // The script binds the file onto itself, which makes it a mount point, then drops the path
    // from its arguments and becomes the real command. The mount exists only in that command's
    // namespace, so a later call without the wrapper can remove the file.
    auto wrapper = test::mount_namespace_wrapper(R"(mount --bind "$1" "$1" && shift && exec "$@")",
                                                 {held.string()});
    if (!wrapper)
        GTEST_SKIP() << "no mount namespaces here";
    const std::string busy = "Файл занят. Закрой игру и попробуй ещё раз: " +
                             addon(textures32).files[0].path;
    // Does the same as set_addon, but starts the command through the wrapper.
    auto call = [&](const std::string& id, bool on) {
        json::Writer args;
        args.begin_object().member("id", id).member("on", on).end_object();
        return test::run_invoke({home(), m_host.manifest_url(), nullptr, *wrapper},
                                {"set_addon", args.text()});
    };

    auto replace = call("textures-64x", true);
    // The exit code reports a failure although the new set is installed and chosen, because the
    // old pack is still there.
    EXPECT_EQ(replace.exit_code, 1);
    EXPECT_EQ(replace.answer,
              json::quote("Новый набор установлен, а прежний пока не удалён. " + busy));
    EXPECT_TRUE(placed(textures64));
    EXPECT_TRUE(placed(textures32));
    EXPECT_EQ(enabled(), std::set<std::string>{"textures-64x"});
    // The pack that stays managed stays in the line; the new one goes after it (a higher rank).
    EXPECT_EQ(resource_packs_line(), R"(resourcePacks:["TOLVEK-Core.zip","GTNH-Faithful-32x.zip",)"
                                     R"("GTNH-Faithful-64x.zip"])");

    // The next switch removes what is left.
    EXPECT_EQ(answer("textures-64x", true), json::quote(k_installed_on));
    // The same switch is repeated without the mount. The add-on is already on, yet the call still
    // clears away the leftover pack.
    EXPECT_TRUE(gone(textures32));
    EXPECT_EQ(resource_packs_line(),
              R"(resourcePacks:["TOLVEK-Core.zip","GTNH-Faithful-64x.zip"])");

    // Now the held pack belongs to the add-on being switched off. Unlike in the replacement above,
    // the choice stays as it was, so the settings still name the add-on whose pack could not be
    // removed.
    const fs::path held64 = game() / addon(textures64).files[0].path;
    auto off_wrapper = test::mount_namespace_wrapper(
        R"(mount --bind "$1" "$1" && shift && exec "$@")", {held64.string()});
    json::Writer args;
    args.begin_object().member("id", "textures-64x").member("on", false).end_object();
    auto off = test::run_invoke({home(), m_host.manifest_url(), nullptr, *off_wrapper},
                                {"set_addon", args.text()});
    EXPECT_EQ(off.exit_code, 1);
    EXPECT_EQ(off.answer, json::quote("Файл занят. Закрой игру и попробуй ещё раз: " +
                                      addon(textures64).files[0].path));
    EXPECT_EQ(enabled(), std::set<std::string>{"textures-64x"}) << "the choice is not saved";
    // Removed as far as the sync got: the held pack stays, and stays managed.
    EXPECT_TRUE(fs::exists(held64));
    // The record has to outlive the failed removal, or the pack would no longer count as managed.
    EXPECT_TRUE(load_state(home()).files.contains("resourcepacks/gtnh-faithful-64x.zip"));
}

TEST_F(SetAddonEndToEnd, AnotherJobAnswersBusy) {
    // This test runs the command inside its own process, so the home folder is passed through the
    // environment, and it has to be set before the lock is taken.
    test::ScopedEnv h("TOLVEK_HOME", home().c_str());
    // The result has to stay alive during the call below, as it stands for the other job. Nothing
    // is installed here, so the busy answer also shows that this check comes before the one for a
    // finished installation.
    auto held = try_begin_download();
    ASSERT_TRUE(held);
    auto run = run_command(*page_commands().find("set_addon"), R"({"id":"journeymap","on":true})",
                           nullptr);
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error().text, "Дождись конца текущей загрузки.");
}

} // namespace
} // namespace tolvek
