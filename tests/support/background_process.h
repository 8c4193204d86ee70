#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <sys/types.h>

#include "support/temp_dir.h"

namespace tolvek::test {

// A child process that runs while the test goes on, with its standard output and error going to
// files that the test can watch. Ended with SIGTERM (and waited for) when still running at the end.
class BackgroundProcess {
public:
    // Starts argv[0] (a path, not looked up) with this process's environment.
    explicit BackgroundProcess(const std::vector<std::string>& argv);
    ~BackgroundProcess();
    BackgroundProcess(const BackgroundProcess&) = delete;
    BackgroundProcess& operator=(const BackgroundProcess&) = delete;

    bool started() const { return m_pid > 0; }
    std::string out() const;
    std::string err() const;
    // Polls until `done` holds for the error output (true) or guard_time passes (false).
    bool wait_for_err(const std::function<bool(const std::string&)>& done) const;
    bool wait_for_out(const std::function<bool(const std::string&)>& done) const;
    // The same with a limit of the caller's choosing, for a child that may take long to start.
    bool wait_for_out(const std::function<bool(const std::string&)>& done,
                      std::chrono::seconds limit) const;
    // Sends `signal` and waits for the end; the exit code (128 + signal when a signal ended it).
    int stop(int signal);
    // Waits for the end; the exit code as above.
    int wait();

private:
    TempDir m_dir;
    pid_t m_pid = -1;
    int m_exit_code = -1;
};

} // namespace tolvek::test
