/*
 * Checks the arguments open_prism starts the launcher with, and the error text when it cannot
 * start. TOLVEK_PRISM_EXE names the program to run, so each test chooses its own, and
 * TOLVEK_STANDIN_LOG names the file from which the arguments are read back.
 */
#include <string>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "commands/commands.h"
#include "home/home.h"
#include "platform/os_error.h"
#include "support/stand_in.h"
#include "support/temp_dir.h"

namespace tolvek {
namespace {

using test::ArgumentRecord;

class OpenPrism : public test::TempDirTest {
protected:
    OpenPrism()
        : m_home("TOLVEK_HOME", home().c_str()), m_log("TOLVEK_STANDIN_LOG", log().c_str()) {}
    // The space in the name shows that the data folder arrives as a single argument, without being
    // split.
    std::filesystem::path home() const { return dir() / "my home"; }
    std::filesystem::path log() const { return dir() / "prism-args.log"; }

private:
    test::ScopedEnv m_home;
    test::ScopedEnv m_log;
};

TEST_F(OpenPrism, ShowsPrismsWindowOnTheInstance) {
    test::ScopedEnv prism("TOLVEK_PRISM_EXE", TOLVEK_STANDINS_DIR "/prismlauncher");
    // Nothing of the home folder is needed: no list, no settings.
    EXPECT_EQ(open_prism(), std::string("null"));
    EXPECT_EQ(test::wait_for_argument_records(log(), 1),
              (std::vector<ArgumentRecord>{
                  {"--dir", prism_data_dir(home()).string(), "--show", "gtnh"}}));
}

TEST_F(OpenPrism, APrismThatCannotStartIsTheSystemsTextAfterThePrefix) {
    const auto plain = dir() / "prismlauncher";
    test::write_text(plain, "#!/bin/sh\n");
    ::chmod(plain.c_str(), 0644);
    struct Case {
        std::string exe;
        int code;
    };
    // Unlike a search through PATH, a full path keeps its own error code: a missing file gives
    // ENOENT, while a file without an execute bit (mode 0644) and a folder both give EACCES.
    const std::vector<Case> cases = {
        {(dir() / "no-such-prism").string(), ENOENT},
        {plain.string(), EACCES},
        {dir().string(), EACCES},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.exe);
        test::ScopedEnv prism("TOLVEK_PRISM_EXE", c.exe.c_str());
        Result<std::string> answer = open_prism();
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error().text, "Не удалось открыть Prism: " + system_error(c.code).text);
    }
}

} // namespace
} // namespace tolvek
