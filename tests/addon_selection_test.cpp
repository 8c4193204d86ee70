/*
 * Checks how switching an add-on changes the set of enabled ids, which add-ons are selected by
 * what is installed, and how a switch is saved in the settings. The tests of apply_addon_choice
 * and next_enabled_addon work on values in memory. The others use a home folder inside a temporary
 * directory and put files, records or settings there before the call under test. The addon helper
 * builds the lists, so a test states just the id, group, one_of flag and paths it depends on.
 */
#include "install/addon_selection.h"

#include <thread>

#include <gtest/gtest.h>

#include "home/home.h"
#include "home/list_path.h"
#include "support/temp_dir.h"

namespace tolvek {
namespace {

using test::write_text;

// Each path becomes a file entry with an address made from the path and a string of 64 "a". The
// fixture's install records the same string, so the list and the record agree. Without paths the
// add-on has no files, which is enough for tests that look at ids and groups.
Addon addon(std::string id, std::string group, bool one_of, std::vector<std::string> paths = {}) {
    Addon a;
    a.id = id;
    a.name = "Name " + id;
    a.group = std::move(group);
    a.one_of = one_of;
    for (auto& path : paths)
        a.files.push_back({path, {"https://h/" + path, {}, {}, std::string(64, 'a'), 1}});
    return a;
}

TEST(ApplyAddonChoice, FollowsTheOneOfGroups) {
    // "hd" and "lite" exclude each other, while "plain" shares their group without the one_of
    // flag. If the second "hd" decided, with its other group and no flag, "lite" would stay in the
    // first case.
    const std::vector<Addon> addons = {
        addon("hd", "tex", true),    addon("lite", "tex", true),  addon("plain", "tex", false),
        addon("nogroup1", "", true), addon("nogroup2", "", true), addon("map", "ui", false),
        addon("dark", "ui", true),   addon("hd", "other", false), // a second add-on with the same
                                                                  // id: the first decides
    };
    // Each case starts from its own set. An id that is not in the list is taken out even if it was
    // in the set before: {"map", "gone"} with "gone" switched on ends as {"map"}. Switching "hd"
    // off leaves {"plain"} and does not bring "lite" back.
    struct Case {
        std::string name;
        std::set<std::string> before;
        std::string id;
        AddonChoice choice;
        std::set<std::string> after;
    };
    const Case cases[] = {
        {"one_of pushes out its group",
         {"lite", "plain", "map"},
         "hd",
         AddonChoice::on,
         {"hd", "plain", "map"}},
        {"one_of of other groups stay",
         {"lite", "dark", "nogroup1"},
         "hd",
         AddonChoice::on,
         {"hd", "dark", "nogroup1"}},
        {"the empty group's one_of leaves named groups",
         {"hd", "dark", "nogroup1"},
         "nogroup2",
         AddonChoice::on,
         {"hd", "dark", "nogroup2"}},
        {"no one_of pushes nothing out", {"hd"}, "plain", AddonChoice::on, {"hd", "plain"}},
        {"empty groups are one group",
         {"nogroup1", "map"},
         "nogroup2",
         AddonChoice::on,
         {"nogroup2", "map"}},
        {"off takes only the id out", {"hd", "plain"}, "hd", AddonChoice::off, {"plain"}},
        {"unknown id stays out", {"map", "gone"}, "gone", AddonChoice::on, {"map"}},
        {"already on", {"hd"}, "hd", AddonChoice::on, {"hd"}},
        {"id compared exactly", {"map"}, "Map", AddonChoice::on, {"map"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::set<std::string> set = c.before;
        apply_addon_choice(set, addons, c.id, c.choice);
        EXPECT_EQ(set, c.after);
    }
    std::set<std::string> set = {"x"};
    apply_addon_choice(set, {}, "x", AddonChoice::on);
    EXPECT_TRUE(set.empty()) << "an empty add-on list leaves the id out";
}

class AddonSelectionFiles : public test::TempDirTest {
protected:
    std::filesystem::path home() const { return dir() / "home"; }

    // Places and records the add-on's files, so that it counts as installed.
    void install(const Addon& a) {
        // An add-on needs both the file on disk and the record under its key. The tests below
        // leave out one file or a whole add-on to get the other states.
        for (const FileEntry& file : a.files) {
            write_text(minecraft_dir(home()) / file.path, "x");
            m_files[list_path_key(file.path)] = Managed{file.path, std::string(64, 'a')};
        }
    }
    // Reduces a selection to its ids, so that one comparison covers both the members and their
    // order.
    std::vector<std::string> ids(const AddonPredicate& predicate) const {
        std::vector<std::string> out;
        for (const Addon& a :
             select_addons_matching_installed(home(), m_addons, m_files, predicate))
            out.push_back(a.id);
        return out;
    }

    // Only "c" has two files, which allows a half-installed add-on; the others are either there or
    // not.
    std::vector<Addon> m_addons = {addon("a", "", false, {"mods/a.jar"}),
                                   addon("b", "", false, {"mods/b.jar"}),
                                   addon("c", "", false, {"mods/c.jar", "config/c.cfg"}),
                                   addon("d", "", false, {"mods/d.jar"})};
    std::map<std::string, Managed> m_files;
};

TEST_F(AddonSelectionFiles, BuildsTheThreeSelectionsInListOrder) {
    install(m_addons[0]);
    install(m_addons[1]);
    // c is enabled but a file of it is missing: it is in no selection unless it is the target.
    write_text(minecraft_dir(home()) / "mods/c.jar", "x");
    // The path is in lower case already, so it is written directly as the key. config/c.cfg gets
    // neither a file nor a record.
    m_files["mods/c.jar"] = Managed{"mods/c.jar", std::string(64, 'a')};

    const std::set<std::string> old_enabled = {"a", "b", "c"};
    const std::set<std::string> new_enabled = {"a", "c", "d"};
    const std::string target = "d";
    // "d" is not in the old set, and "c" is in it but incomplete, so "a" and "b" remain.
    EXPECT_EQ(ids(is_installed_old_addon(old_enabled)), (std::vector<std::string>{"a", "b"}));
    // The target joins without being installed or enabled before: "d" comes in, at its place in
    // the list.
    EXPECT_EQ(ids(is_target_or_installed_old_addon(old_enabled, target)),
              (std::vector<std::string>{"a", "b", "d"}));
    // "b" is fully installed but not in the new set, so it drops out; "c" is in the set but
    // incomplete.
    EXPECT_EQ(ids(is_target_or_installed_new_addon(new_enabled, target)),
              (std::vector<std::string>{"a", "d"}));
    const std::string c = "c";
    // With "c" as the target its missing file no longer matters. Now "d" drops out, being enabled
    // but not installed.
    EXPECT_EQ(ids(is_target_or_installed_new_addon(new_enabled, c)),
              (std::vector<std::string>{"a", "c"}));
}

TEST(NextEnabledAddon, YieldsCopiesInListOrder) {
    const std::vector<Addon> addons = {addon("x", "", false, {"mods/x.jar"}), addon("y", "", false),
                                       addon("z", "", false)};
    // The position is kept by the caller and moved on by each call: the first yields "x", the
    // second skips "y" and yields "z", the third finds nothing. The order comes from the list, not
    // from the set, and "not-listed" is passed over.
    std::size_t at = 0;
    const std::set<std::string> ids = {"z", "x", "not-listed"};
    auto first = next_enabled_addon(addons, ids, at);
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, addons[0]);
    // Equal content at a different address shows that the result has a file list of its own.
    EXPECT_NE(&first->files, &addons[0].files);
    auto second = next_enabled_addon(addons, ids, at);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->id, "z");
    EXPECT_FALSE(next_enabled_addon(addons, ids, at));
}

class EnableAddon : public test::TempDirTest {
protected:
    std::filesystem::path home() const { return dir() / "home"; }
    Manifest manifest() const {
        Manifest m;
        m.addons = {addon("hd", "tex", true), addon("lite", "tex", true), addon("map", "", false)};
        return m;
    }
};

TEST_F(EnableAddon, ReadsAfreshAndKeepsOtherSettings) {
    // The memory size is unrelated to add-ons and is there to show that a switch carries the other
    // settings along.
    Settings saved = default_settings();
    saved.memory_mb = 5000;
    saved.addons = {"lite", "map"};
    ASSERT_TRUE(save_settings_file(home() / "settings.json", saved));

    auto on = enable_addon(home(), manifest(), "hd");
    ASSERT_TRUE(on) << on.error().text;
    // "hd" pushes "lite" out of their common group, while "map" is in no conflict with it.
    EXPECT_EQ(on->addons, (std::set<std::string>{"hd", "map"}));
    EXPECT_EQ(load_settings(home()), *on);
    EXPECT_EQ(load_settings(home()).memory_mb, 5000u);

    auto off = disable_addon(home(), "map");
    ASSERT_TRUE(off);
    EXPECT_EQ(load_settings(home()).addons, (std::set<std::string>{"hd"}));
}

TEST_F(EnableAddon, WaitsForTheSettingsLock) {
    // The lock is taken before the thread starts, so enable_addon cannot finish its change ahead
    // of the save below. If it read the settings before it waited for the lock, it would write its
    // old copy back and join_server would be lost.
    std::unique_lock held(settings_lock());
    bool done = false;
    std::thread other([&] {
        auto on = enable_addon(home(), manifest(), "map");
        done = on.has_value();
    });
    // Whatever another writer saves while it holds the lock survives the switch.
    Settings other_writer = default_settings();
    other_writer.join_server = false;
    ASSERT_TRUE(save_settings_file(home() / "settings.json", other_writer));
    // Has to come before the join, or each thread would wait for the other. After the join, done
    // can be read without a race.
    held.unlock();
    other.join();
    EXPECT_TRUE(done);
    const Settings after = load_settings(home());
    EXPECT_FALSE(after.join_server);
    EXPECT_EQ(after.addons, (std::set<std::string>{"map"}));
}

TEST_F(EnableAddon, AWriteFailureIsReturnedAndChangesNothing) {
    // A file inside "settings.json.tmp" makes that name a folder, so the save cannot write a file
    // there.
    write_text(home() / "settings.json.tmp" / "blocker", "");
    auto on = enable_addon(home(), manifest(), "map");
    ASSERT_FALSE(on);
    EXPECT_EQ(on.error().kind, ErrorKind::system);
    EXPECT_FALSE(std::filesystem::exists(home() / "settings.json"));
}

} // namespace
} // namespace tolvek
