// Measures a window executable of the launcher (run on an X display with a session bus):
//
//   window_gen --start RUNS APP    time from the start of APP to its page's first command call,
//                                  RUNS times after one warm-up start; prints the median
//   window_gen --memory APP        PSS of APP and every process under it (web, network, sandbox
//                                  helpers) once the page has rested; prints each and the sum
//
// The first command call is the shell's debug line "page call NAME" (G_MESSAGES_DEBUG=tolvek).

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <poll.h>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

struct Child {
    pid_t pid = -1;
    int err = -1; // read end of the child's standard output and error
};

Child start(const std::string& app) {
    setenv("G_MESSAGES_DEBUG", "tolvek", 1);
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0)
        std::exit(1);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    Child child;
    char* argv[] = {const_cast<char*>(app.c_str()), nullptr};
    if (posix_spawn(&child.pid, app.c_str(), &actions, &attributes, argv, environ) != 0) {
        std::fprintf(stderr, "cannot start %s\n", app.c_str());
        std::exit(1);
    }
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    close(pipe_fds[1]);
    child.err = pipe_fds[0];
    return child;
}

// Waits for a line holding `needle` on the child's error output; false after `limit`.
bool wait_for(const Child& child, const std::string& needle, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    std::string seen;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return false;
        pollfd fd{child.err, POLLIN, 0};
        if (poll(&fd, 1, static_cast<int>(left.count())) <= 0)
            continue;
        char buffer[4096];
        ssize_t got = read(child.err, buffer, sizeof buffer);
        if (got <= 0)
            return false;
        seen.append(buffer, static_cast<std::size_t>(got));
        if (seen.find(needle) != std::string::npos)
            return true;
    }
}

void stop(Child& child) {
    kill(-child.pid, SIGTERM);
    waitpid(child.pid, nullptr, 0);
    kill(-child.pid, SIGKILL);
    close(child.err);
    // Let the web processes of the group end before the next start.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
}

int measure_start(int runs, const std::string& app) {
    std::vector<double> times;
    for (int run = 0; run <= runs; ++run) {
        const auto begun = Clock::now();
        Child child = start(app);
        const bool called = wait_for(child, "page call ", std::chrono::seconds(10));
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - begun).count();
        stop(child);
        if (!called) {
            std::printf("%s: its page made no command call within 10 s\n", app.c_str());
            return 1;
        }
        if (run > 0) // the first start warms the caches
            times.push_back(ms);
    }
    std::sort(times.begin(), times.end());
    std::printf("%s: start to first command call, warm, %d runs: median %.0f ms (min %.0f, max %.0f); target at most 400 ms\n",
                app.c_str(), runs, times[times.size() / 2], times.front(), times.back());
    return 0;
}

std::map<pid_t, pid_t> parents() {
    std::map<pid_t, pid_t> out;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line))
            continue;
        // pid (comm) state ppid …; comm may hold spaces, so read after the last ')'.
        std::istringstream rest(line.substr(line.rfind(')') + 2));
        char state = 0;
        pid_t parent = 0;
        rest >> state >> parent;
        out[std::stoi(name)] = parent;
    }
    return out;
}

std::optional<long> pss_kib(pid_t pid) {
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string key;
    long value = 0;
    while (rollup >> key) {
        if (key == "Pss:") {
            rollup >> value;
            return value;
        }
    }
    return std::nullopt;
}

std::string command_of(pid_t pid) {
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

int measure_memory(const std::string& app) {
    Child child = start(app);
    // A page that makes no call (a placeholder) is measured all the same, 10 s after its start.
    if (!wait_for(child, "page call ", std::chrono::seconds(5)))
        std::printf("%s: its page made no command call; measured after 10 s\n", app.c_str());
    // At rest: the page has loaded and answered its first calls.
    std::this_thread::sleep_for(std::chrono::seconds(5));
    std::map<pid_t, pid_t> tree = parents();
    std::vector<pid_t> family{child.pid};
    for (std::size_t i = 0; i < family.size(); ++i)
        for (const auto& [pid, parent] : tree)
            if (parent == family[i])
                family.push_back(pid);
    long total = 0;
    for (pid_t pid : family) {
        std::optional<long> kib = pss_kib(pid);
        if (!kib)
            continue;
        total += *kib;
        std::printf("  %-22s %8.1f MB\n", command_of(pid).c_str(), static_cast<double>(*kib) / 1024);
    }
    std::printf("%s: PSS of all its processes at rest: %.1f MB; target at most 220 MB\n",
                app.c_str(), static_cast<double>(total) / 1024);
    stop(child);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 3 && args[0] == "--start")
        return measure_start(std::atoi(args[1].c_str()), args[2]);
    if (args.size() == 2 && args[0] == "--memory")
        return measure_memory(args[1]);
    std::fprintf(stderr, "usage: window_gen --start RUNS APP | --memory APP\n");
    return 2;
}
