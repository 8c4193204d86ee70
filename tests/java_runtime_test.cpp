/*
 * Builds small folder trees in a temporary folder and asks two things of them: where find_javaw
 * finds the launcher, and whether java_in_use takes it for running. The first is given the java
 * folder itself, the second the folder above it. The answers come from the real file system and,
 * for a running launcher, from a real child process.
 */
#include "install/java_runtime.h"

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/process.h"
#include "support/temp_dir.h"

namespace tolvek {
namespace {

namespace fs = std::filesystem;
using test::write_text;

class JavaRuntimeTest : public test::TempDirTest {
protected:
    fs::path java() const { return dir() / "java"; }
};

TEST_F(JavaRuntimeTest, FindsTheLauncherAtTheTopOrOneFolderDown) {
    struct Case {
        std::string name;
        std::vector<std::string> files;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"at the top, before a sub-folder's", {"bin/java", "jdk/bin/java"}, "bin/java"},
        {"in a sub-folder", {"readme.txt", "jdk-21/bin/java"}, "jdk-21/bin/java"},
        {"two folders down is not found", {"a/b/bin/java"}, std::nullopt},
        {"another name is not the launcher", {"bin/javaw.exe", "bin/javac"}, std::nullopt},
        {"empty folder", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one folder, so a launcher left by the second case would be found in the
        // third, which expects none.
        fs::remove_all(java());
        fs::create_directories(java());
        for (const auto& file : c.files)
            write_text(java() / file, "x");
        auto found = find_javaw(java());
        if (c.expected)
            EXPECT_EQ(found, java() / *c.expected);
        else
            EXPECT_EQ(found, std::nullopt);
    }
}

TEST_F(JavaRuntimeTest, NoFolderFindsNothing) {
    EXPECT_EQ(find_javaw(java()), std::nullopt);
    write_text(java(), "a file, not a folder");
    EXPECT_EQ(find_javaw(java()), std::nullopt);
}

TEST_F(JavaRuntimeTest, TheGameRunsWhileItsJavaRuns) {
    EXPECT_FALSE(java_in_use(dir())) << "no Java installed";

    // A real program, since a running script keeps only its interpreter busy.
    fs::create_directories(java() / "bin");
    fs::copy_file("/bin/sleep", java() / "bin" / "java");
    EXPECT_FALSE(java_in_use(dir())) << "installed, not running";

    // Spawning returns once the program is executing.
    const pid_t pid = test::spawn_process({(java() / "bin" / "java").string(), "30"});
    // This has to stop the test before the kill below: a pid of -1 there would signal every
    // process the user may signal.
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(java_in_use(dir())) << "running";
    kill(pid, SIGKILL);
    // SIGKILL only starts the end of the process. Its file may stay busy until it has exited, so
    // the next check has to wait.
    test::wait_for_exit(pid);
    EXPECT_FALSE(java_in_use(dir())) << "ended";
    EXPECT_EQ(fs::file_size(java() / "bin" / "java"), fs::file_size("/bin/sleep"))
        << "nothing written";
}

TEST_F(JavaRuntimeTest, ALauncherThatCannotBeOpenedCountsAsRunning) {
    // A folder named like the launcher exists but never opens for writing.
    fs::create_directories(java() / "bin" / "java");
    // Opening a folder for writing fails for root too, so the result doesn't depend on who runs
    // the test.
    EXPECT_TRUE(java_in_use(dir()));
}

} // namespace
} // namespace tolvek
