#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "support/sync.h"
#include "support/temp_dir.h"

namespace tolvek {
namespace {

using test::eventually;
using test::read_text;
using test::write_text;

class StartDetached : public test::TempDirTest {
protected:
    // A shell script at dir()/name, made executable.
    std::filesystem::path script(const std::string& name, const std::string& body) {
        const auto path = dir() / name;
        write_text(path, "#!/bin/sh\n" + body);
        ::chmod(path.c_str(), 0755);
        return path;
    }

    // Waits until the file holds a whole record, which the scripts end with "end".
    std::string wait_for_record(const std::filesystem::path& path) {
        std::string text;
        EXPECT_TRUE(eventually([&] {
            text = read_text(path);
            return text.ends_with("end\n");
        }));
        return text;
    }
};

TEST_F(StartDetached, PassesEveryArgumentAsItStands) {
    const auto out = dir() / "args";
    const auto program = script("record",
                                "out=\"$1\"; shift\n"
                                "for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done >\"$out.tmp\"\n"
                                "echo end >>\"$out.tmp\"; mv \"$out.tmp\" \"$out\"\n");
    const std::vector<std::string> args = {
        program.string(), out.string(), "a b", "", "$HOME", "x;y|z", "'\"", "--dir", "\\back"};
    ASSERT_TRUE(platform::start_detached(args));
    EXPECT_EQ(wait_for_record(out), "[a b]\n[]\n[$HOME]\n[x;y|z]\n['\"]\n[--dir]\n[\\back]\nend\n");
}

TEST_F(StartDetached, ChildOutlivesTheCallAndLeavesNoZombie) {
    const auto out = dir() / "pids";
    const auto gate = dir() / "gate";
    // The child reports its own and its parent's process id and its session, then waits for the
    // test to let it go, so that it is certainly still running when the call has returned.
    const auto program = script(
        "wait",
        "echo \"$$ $PPID $(cut -d' ' -f6 /proc/$$/stat)\" >\"$1.tmp\"; echo end >>\"$1.tmp\"\n"
        "mv \"$1.tmp\" \"$1\"\n"
        "while [ ! -e \"$2\" ] && [ -d \"${2%/*}\" ]; do sleep 0.05; done\n");
    // Let the child go however the test ends, so that nothing of it outlives the test run.
    struct OpenGate {
        std::filesystem::path path;
        ~OpenGate() { write_text(path, ""); }
    } open_gate{gate};
    ASSERT_TRUE(platform::start_detached({program.string(), out.string(), gate.string()}));
    const std::string record = wait_for_record(out);
    int pid = 0, parent = 0, session = 0;
    ASSERT_EQ(std::sscanf(record.c_str(), "%d %d %d", &pid, &parent, &session), 3) << record;
    EXPECT_NE(parent, ::getpid());   // adopted by the system, not a child of the caller
    EXPECT_NE(session, ::getsid(0)); // a session of its own
    EXPECT_EQ(::kill(pid, 0), 0);    // still running after the call returned
    // No child of this process is left, running or as a zombie.
    errno = 0;
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST_F(StartDetached, NoOpenFileOfTheCallerReachesTheChild) {
    const auto out = dir() / "fds";
    const auto kept = dir() / "kept-open";
    write_text(kept, "x");
    // Opened without close-on-exec on purpose: the start must drop it all the same.
    const int leaky = ::open(kept.c_str(), O_RDONLY);
    ASSERT_GE(leaky, 3);
    const auto program = script(
        "fds", "ls /proc/$$/fd >\"$1.tmp\"; echo end >>\"$1.tmp\"; mv \"$1.tmp\" \"$1\"\n");
    ASSERT_TRUE(platform::start_detached({program.string(), out.string()}));
    const std::string listing = wait_for_record(out);
    ::close(leaky);
    std::vector<int> fds;
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line) && line != "end";)
        fds.push_back(std::stoi(line));
    // The standard handles are inherited; the shell may hold one descriptor of its own for the
    // redirection, never the caller's.
    EXPECT_NE(std::find(fds.begin(), fds.end(), 0), fds.end()) << listing;
    EXPECT_NE(std::find(fds.begin(), fds.end(), 2), fds.end()) << listing;
    EXPECT_EQ(std::find(fds.begin(), fds.end(), leaky), fds.end()) << listing;
}

TEST_F(StartDetached, FindsAProgramNameOnPath) {
    const auto bin = dir() / "bin";
    std::filesystem::create_directories(bin);
    const auto out = dir() / "found";
    write_text(bin / "tolvek-test-tool",
               "#!/bin/sh\necho \"$0\" >\"$1.tmp\"; echo end >>\"$1.tmp\"; mv \"$1.tmp\" \"$1\"\n");
    ::chmod((bin / "tolvek-test-tool").c_str(), 0755);
    // A file of the same name that is not executable, earlier on PATH, is passed over.
    write_text(dir() / "early" / "tolvek-test-tool", "not a program");
    const std::string path = (dir() / "early").string() + ":" + bin.string() + ":/usr/bin:/bin";
    test::ScopedEnv env("PATH", path.c_str());
    ASSERT_TRUE(platform::start_detached({"tolvek-test-tool", out.string()}));
    EXPECT_EQ(wait_for_record(out), (bin / "tolvek-test-tool").string() + "\nend\n");
}

TEST_F(StartDetached, FailedStartCarriesTheSystemsText) {
    const auto not_executable = dir() / "plain";
    write_text(not_executable, "#!/bin/sh\n");
    ::chmod(not_executable.c_str(), 0644);
    // The exec itself fails in the child: the interpreter named by the script is missing.
    const auto bad_interpreter = dir() / "bad-interpreter";
    write_text(bad_interpreter, "#!/nonexistent/interpreter\n");
    ::chmod(bad_interpreter.c_str(), 0755);
    test::ScopedEnv env("PATH", dir().c_str());
    struct Case {
        std::string program;
        int code;
    };
    const std::vector<Case> cases = {
        {(dir() / "missing").string(), ENOENT},
        {not_executable.string(), EACCES},
        {bad_interpreter.string(), ENOENT},
        {dir().string(), EACCES},
        {"tolvek-no-such-program", ENOENT},
        {"plain", ENOENT}, // on PATH, but not executable
        {"", ENOENT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        Result<void> started = platform::start_detached({c.program, "arg"});
        ASSERT_FALSE(started);
        EXPECT_EQ(started.error(), system_error(c.code));
    }
    EXPECT_FALSE(platform::start_detached({}));
    errno = 0;
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

} // namespace
} // namespace tolvek
