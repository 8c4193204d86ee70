/*
 * Pins how the home folder is chosen from environment variables and which paths follow from it.
 * home_dir reads the environment, while the derived paths are computed from the folder passed in,
 * except that one variable can replace the launcher's path. ScopedEnv limits each change of a
 * variable to one scope, so the cases do not affect each other.
 */
#include "home/home.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace tolvek {
namespace {

using test::ScopedEnv;

TEST(HomeDir, FollowsTheEnvironmentInOrder) {
    struct Case {
        const char* tolvek_home;
        const char* localappdata;
        const char* xdg;
        const char* home;
        std::string expected;
    };
    // The first variable that is set wins, and nullptr means unset. TOLVEK_HOME is taken as it
    // stands, even empty or with blanks, but an empty XDG_DATA_HOME counts as unset and the choice
    // falls to HOME.
    const Case cases[] = {
        {"/srv/game", "/la", "/xdg", "/home/u", "/srv/game"},
        {"", "/la", "/xdg", "/home/u", ""},
        {" rel/ ", nullptr, nullptr, nullptr, " rel/ "},
        {nullptr, "/la", "/xdg", "/home/u", "/la/TOLVEK-Game"},
        {nullptr, nullptr, "/xdg", "/home/u", "/xdg/TOLVEK-Game"},
        {nullptr, nullptr, "", "/home/u", "/home/u/.local/share/TOLVEK-Game"},
        {nullptr, nullptr, nullptr, "/home/u", "/home/u/.local/share/TOLVEK-Game"},
        {nullptr, nullptr, nullptr, nullptr, "TOLVEK"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        // All four are set or unset in every case, so the machine's own values never decide the
        // result.
        ScopedEnv a("TOLVEK_HOME", c.tolvek_home);
        ScopedEnv b("LOCALAPPDATA", c.localappdata);
        ScopedEnv d("XDG_DATA_HOME", c.xdg);
        ScopedEnv e("HOME", c.home);
        EXPECT_EQ(home_dir(), std::filesystem::path(c.expected));
    }
}

TEST(HomeDir, DerivedPaths) {
    const std::filesystem::path home = "/g";
    EXPECT_EQ(instance_dir(home), "/g/data/instances/gtnh");
    EXPECT_EQ(minecraft_dir(home), "/g/data/instances/gtnh/.minecraft");
    EXPECT_EQ(prism_data_dir(home), "/g/data");
    {
        ScopedEnv unset("TOLVEK_PRISM_EXE", nullptr);
        EXPECT_EQ(prism_exe(home), "/g/prism/prismlauncher");
    }
    {
        ScopedEnv set("TOLVEK_PRISM_EXE", "/opt/prism/run");
        EXPECT_EQ(prism_exe(home), "/opt/prism/run");
    }
    {
        // An override that is set but empty still wins over the path below home.
        ScopedEnv empty("TOLVEK_PRISM_EXE", "");
        EXPECT_EQ(prism_exe(home), "");
    }
}

} // namespace
} // namespace tolvek
