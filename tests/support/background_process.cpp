/*
 * Runs a child whose output and error go to two files in a folder of its own, which the waiting
 * methods read afresh on each poll. Stopping and destruction both end in wait, which collects the
 * child once and keeps its exit code.
 */
#include "support/background_process.h"

#include <csignal>
#include <thread>

#include "support/process.h"
#include "support/sync.h"

namespace tolvek::test {

BackgroundProcess::BackgroundProcess(const std::vector<std::string>& argv) {
    SpawnSetup setup;
    setup.null_input = true;
    setup.output_file = m_dir.path() / "out";
    setup.error_file = m_dir.path() / "err";
    m_pid = spawn_process(argv, setup);
}

BackgroundProcess::~BackgroundProcess() {
    // Runs before m_dir is destroyed, so the child has ended by the time its output folder goes.
    if (m_pid > 0)
        stop(SIGTERM);
}

std::string BackgroundProcess::out() const {
    return read_text(m_dir.path() / "out");
}
std::string BackgroundProcess::err() const {
    return read_text(m_dir.path() / "err");
}

bool BackgroundProcess::wait_for_err(const std::function<bool(const std::string&)>& done) const {
    return eventually([&] { return done(err()); });
}

bool BackgroundProcess::wait_for_out(const std::function<bool(const std::string&)>& done) const {
    return eventually([&] { return done(out()); });
}

bool BackgroundProcess::wait_for_out(const std::function<bool(const std::string&)>& done,
                                     std::chrono::seconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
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
    m_exit_code = wait_for_exit(m_pid);
    // Marks the child as collected: later calls return the stored code, and stop sends no signal
    // to a pid the system may have given to another process.
    m_pid = -1;
    return m_exit_code;
}

} // namespace tolvek::test
