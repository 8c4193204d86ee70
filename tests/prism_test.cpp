/*
 * Pins down the argument vectors that start Prism Launcher, first by comparing the built lists,
 * then by running a program that logs what it was given. TOLVEK_PRISM_EXE decides the first
 * element, so a test sets or clears it before building a command.
 */
#include "install/prism.h"

#include <gtest/gtest.h>

#include "support/process.h"
#include "support/temp_dir.h"

namespace tolvek {
namespace {

using Args = std::vector<std::string>;

// The last record the stand-in appended: "argc N" and then N lines.
Args last_recorded_args(const std::string& log) {
    Args args;
    std::size_t at = log.rfind("argc ");
    // The same letters may occur inside an argument, as in "my argc 3", so the search steps back
    // until a match starts a line. Position 0 is tested first, as there is no character before it.
    while (at != std::string::npos && at != 0 && log[at - 1] != '\n')
        at = log.rfind("argc ", at - 1);
    if (at == std::string::npos)
        return args;
    std::size_t end = log.find('\n', at);
    const int count = std::stoi(log.substr(at + 5, end - at - 5));
    // Going by the count keeps empty arguments: "argc 2", "a" and an empty line give {"a", ""}. An
    // argument must not contain a line break.
    for (int i = 0; i < count; ++i) {
        std::size_t start = end + 1;
        end = log.find('\n', start);
        args.push_back(log.substr(start, end - start));
    }
    return args;
}

TEST(PrismTest, CommandLines) {
    test::ScopedEnv exe("TOLVEK_PRISM_EXE", nullptr);
    const std::filesystem::path home = "/games/TOLVEK Game";
    const std::string prism = "/games/TOLVEK Game/prism/prismlauncher";
    const std::string data = "/games/TOLVEK Game/data";
    // An empty address leaves out --server altogether instead of passing an empty value.
    EXPECT_EQ(prism_launch_command(home, ""), (Args{prism, "--dir", data, "--launch", "gtnh"}));
    EXPECT_EQ(
        prism_launch_command(home, "play.example.org:25565"),
        (Args{prism, "--dir", data, "--launch", "gtnh", "--server", "play.example.org:25565"}));
    EXPECT_EQ(prism_show_command(home), (Args{prism, "--dir", data, "--show", "gtnh"}));
}

TEST(PrismTest, TheExecutableVariableReplacesTheInstalledPrism) {
    test::ScopedEnv exe("TOLVEK_PRISM_EXE", "/opt/prism/bin/prismlauncher");
    EXPECT_EQ(prism_show_command("/h"),
              (Args{"/opt/prism/bin/prismlauncher", "--dir", "/h/data", "--show", "gtnh"}));
}

class PrismStandInTest : public test::TempDirTest {};

TEST_F(PrismStandInTest, RecordsEachArgumentVectorExactly) {
    const auto log = dir() / "args.log";
    // The child inherits this variable, so it must be set before the program is run.
    test::ScopedEnv where("TOLVEK_STANDIN_LOG", log.c_str());
    const std::string standin = std::string(TOLVEK_STANDINS_DIR) + "/prismlauncher";
    const std::filesystem::path home = dir() / "my games";

    auto first = prism_launch_command(home, "host with spaces:25565");
    first[0] = standin;
    ASSERT_EQ(test::run_process(first).exit_code, 0);
    EXPECT_EQ(last_recorded_args(test::read_text(log)),
              (Args{"--dir", (home / "data").string(), "--launch", "gtnh", "--server",
                    "host with spaces:25565"}));

    // A shell would trim, drop or expand several of these, and echo might swallow "-n" or turn the
    // backslash and t into a tab.
    const Args second = {standin, "  leading and trailing  ", "", "*", "$HOME", "-n", "a\\tb"};
    ASSERT_EQ(test::run_process(second).exit_code, 0);
    // The program's own path is not recorded, hence the start at the second element.
    EXPECT_EQ(last_recorded_args(test::read_text(log)), Args(second.begin() + 1, second.end()));
}

} // namespace
} // namespace tolvek
