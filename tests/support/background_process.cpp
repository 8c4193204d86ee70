/*
 * Starts a program without waiting for it, sends its output to two files in a temporary folder,
 * and lets a test poll those files until expected text appears. m_pid is above 0 from a successful
 * start until wait has collected the exit code; stop signals the process and then waits, and the
 * destructor does so for one still running.
 */
#include "support/background_process.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include "support/sync.h"

extern char** environ;

namespace tolvek::test {

// argv must hold at least one entry, and the first is used as a path, since posix_spawn does not
// search PATH.
BackgroundProcess::BackgroundProcess(const std::vector<std::string>& argv) {
    const std::string out_path = (m_dir.path() / "out").string();
    const std::string err_path = (m_dir.path() / "err").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    // The pointers borrow the strings in argv, which outlive the call; the closing null marks the
    // end of the list.
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number itself and does not report through errno.
    if (rc != 0) {
        ADD_FAILURE() << "cannot start " << argv[0] << ": " << std::strerror(rc);
        return;
    }
    m_pid = pid;
}

BackgroundProcess::~BackgroundProcess() {
    // Runs before m_dir is destroyed, so the process has ended while its output folder still
    // exists.
    if (m_pid > 0)
        stop(SIGTERM);
}

std::string BackgroundProcess::out() const { return read_text(m_dir.path() / "out"); }
std::string BackgroundProcess::err() const { return read_text(m_dir.path() / "err"); }

bool BackgroundProcess::wait_for_err(const std::function<bool(const std::string&)>& done) const {
    return eventually([&] { return done(err()); });
}

bool BackgroundProcess::wait_for_out(const std::function<bool(const std::string&)>& done) const {
    return eventually([&] { return done(out()); });
}

bool BackgroundProcess::wait_for_out(const std::function<bool(const std::string&)>& done,
                                     std::chrono::seconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The text is checked before the clock, so even a limit of 0 gets one look.
    while (!done(out())) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

int BackgroundProcess::stop(int signal) {
    if (m_pid > 0)
        ::kill(m_pid, signal);
    return wait();
}

int BackgroundProcess::wait() {
    if (m_pid <= 0)
        return m_exit_code;
    int status = 0;
    // A signal caught by the test process can interrupt the wait, which is then repeated.
    while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Once collected, the number may go to another process. Clearing it keeps stop from signalling
    // that one and makes later calls return the stored code.
    m_pid = -1;
    // Death by a signal is reported as shells do it: SIGTERM, 15, gives 143.
    if (WIFEXITED(status))
        m_exit_code = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        m_exit_code = 128 + WTERMSIG(status);
    return m_exit_code;
}

} // namespace tolvek::test
