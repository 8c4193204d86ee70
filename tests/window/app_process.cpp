/*
 * Runs a program as a child process whose output lands in files, and answers questions about it by
 * polling. The constructor prepares the file names, environment and optional input pipe, then
 * spawns the child. running() is the one place that reaps it and stores the exit code; the waits
 * and the destructor learn of the end through it. Output is read afresh from the files at each
 * look.
 */
#include "app_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "support/process.h"
#include "support/temp_dir.h"

extern char** environ;

namespace tolvek::test {

bool eventually(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + window_guard_time;
    // The condition is tested before the clock, so it is evaluated at least once, however late the
    // thread wakes.
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

AppProcess::AppProcess(const std::vector<std::string>& argv,
                       const std::map<std::string, std::string>& env,
                       const std::filesystem::path& folder, bool input) {
    // The counter is shared by all instances, so processes started in the same folder write to
    // different files: run-1.out, then run-2.out.
    static int runs = 0;
    const std::string stem = (folder / ("run-" + std::to_string(++runs))).string();
    m_out = stem + ".out";
    m_err = stem + ".err";

    std::vector<std::string> variables;
    for (char** entry = environ; *entry; ++entry) {
        const std::string variable = *entry;
        const std::string name = variable.substr(0, variable.find('='));
        if (!env.contains(name))
            variables.push_back(variable);
    }
    for (const auto& [name, value] : env)
        if (!value.empty())
            variables.push_back(name + "=" + value);
    int pipe_ends[2] = {-1, -1};
    if (input && pipe2(pipe_ends, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return;
    }
    SpawnSetup setup;
    if (input)
        setup.input = pipe_ends[0];
    else
        setup.null_input = true;
    setup.output_file = m_out;
    setup.error_file = m_err;
    setup.environment = std::move(variables);
    setup.own_group = true;
    m_pid = spawn_process(argv, setup);
    // The parent drops its copy of the read end; while that stayed open, send() could not see that
    // the child had closed its input.
    if (input) {
        close(pipe_ends[0]);
        m_input = pipe_ends[1];
    }
}

AppProcess::~AppProcess() {
    if (m_input >= 0)
        close(m_input);
    if (m_pid <= 0)
        return;
    if (running())
        kill(-m_pid, SIGTERM);
    // SIGTERM gets the full guard time to work before SIGKILL follows.
    if (!eventually([&] { return !running(); })) {
        kill(-m_pid, SIGKILL);
        while (running())
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Whatever the window's web processes left of the group.
    kill(-m_pid, SIGKILL);
}

bool AppProcess::running() {
    // A stored exit code ends the polling: the child is already reaped, and another waitpid would
    // fail and replace the code with -1.
    if (m_pid <= 0 || m_exit_code)
        return false;
    int status = 0;
    pid_t done = waitpid(m_pid, &status, WNOHANG);
    if (done == 0)
        return true;
    if (done == m_pid)
        m_exit_code = exit_code_of(status);
    else
        m_exit_code = -1;
    return false;
}

bool AppProcess::send(const std::string& text) {
    // A process that has ended closes its input: the write fails instead of ending this one.
    static const bool ignored = [] { return signal(SIGPIPE, SIG_IGN) != SIG_ERR; }();
    (void)ignored;
    std::size_t sent = 0;
    // A pipe may take only part of the text, so the loop goes on from the first unsent byte.
    while (m_input >= 0 && sent < text.size()) {
        const ssize_t n = write(m_input, text.data() + sent, text.size() - sent);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        sent += static_cast<std::size_t>(n);
    }
    return m_input >= 0;
}

std::string AppProcess::out() const {
    return read_text(m_out);
}

std::string AppProcess::err() const {
    return read_text(m_err);
}

std::optional<std::string> AppProcess::wait_for_line(const std::string& prefix) {
    std::optional<std::string> found;
    auto look = [&] {
        std::istringstream lines(out());
        std::string line;
        // getline reaches the end of the file only on a line without its newline, so a
        // half-written line is not taken yet.
        while (std::getline(lines, line))
            if (line.starts_with(prefix) && !lines.eof()) {
                found = line;
                return true;
            }
        return false;
    };
    eventually([&] { return look() || !running(); });
    // The process may write the line and end between the look and the running() check; this last
    // look catches it.
    if (!found)
        look();
    return found;
}

std::optional<int> AppProcess::wait_for_exit() {
    if (!eventually([&] { return !running(); }))
        return std::nullopt;
    return m_exit_code;
}

} // namespace tolvek::test
