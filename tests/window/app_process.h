#pragma once

// A window executable run by a test: its output goes to files that the test polls.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tolvek::test {

// Every wait of the window tests gives up after this; a passing test never waits so long.
inline constexpr std::chrono::seconds window_guard_time{40};

class AppProcess {
public:
    // Starts `argv` in its own process group with this process's environment changed by `env`
    // (an empty value unsets the variable). Output goes under `folder`. With `input` its standard
    // input is a pipe that send() writes to, else /dev/null.
    AppProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
               const std::filesystem::path& folder, bool input = false);
    // Ends the process group if it still runs.
    ~AppProcess();
    AppProcess(const AppProcess&) = delete;
    AppProcess& operator=(const AppProcess&) = delete;

    pid_t pid() const { return m_pid; }
    std::string out() const;
    std::string err() const;
    // The first output line that starts with `prefix`, once it has been written; nothing when
    // the guard time passed or the process ended first.
    std::optional<std::string> wait_for_line(const std::string& prefix);
    // The exit code (128 + signal), once the process has ended; nothing after the guard time.
    std::optional<int> wait_for_exit();
    bool running();
    // Writes `text` to the standard input (a process started with `input`); false when it cannot.
    bool send(const std::string& text);

private:
    pid_t m_pid = -1;
    int m_input = -1;
    std::optional<int> m_exit_code;
    std::filesystem::path m_out;
    std::filesystem::path m_err;
};

// Polls `done` every few milliseconds until it holds (true) or the guard time passes (false).
bool eventually(const std::function<bool()>& done);

} // namespace tolvek::test
