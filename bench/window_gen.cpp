// Measures window executables (run on an X display with a session bus), the first named the
// anchor that the others are set against:
//
//   window_gen --start RUNS ANCHOR APP...   time from the start of each program to its page's
//                                           first command call, warm (one start of each first),
//                                           RUNS rounds in which the programs take turns, the
//                                           order reversed every other round; prints each
//                                           median and each ratio to the anchor
//   window_gen --memory RUNS ANCHOR APP...  PSS of each program and every process under it (web,
//                                           network, sandbox helpers) once its page has rested,
//                                           RUNS rounds taking turns; prints each median and
//                                           each ratio to the anchor
//   window_gen --trace APP                  one warm start, then one start whose every output
//                                           line is printed with the milliseconds since start
//
// The first command call is the debug line "page call NAME" (G_MESSAGES_DEBUG=tolvek), which the
// launcher's shell and the bare window both print. The last line of --start and --memory gives
// the ratio of the first APP to the anchor with its target.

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
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                Clock::now());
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

double median_of(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Milliseconds from the start of `app` to its page's first command call; nothing when it made
// none within 10 s.
std::optional<double> time_start(const std::string& app) {
    const auto begun = Clock::now();
    Child child = start(app);
    const bool called = wait_for(child, "page call ", std::chrono::seconds(10));
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - begun).count();
    stop(child);
    if (!called)
        return std::nullopt;
    return ms;
}

std::string name_of(const std::string& app) {
    return std::filesystem::path(app).filename().string();
}

// The order of round `round`: as given, or reversed every other round, so that neither program
// always follows the other.
std::vector<std::size_t> turn_order(std::size_t count, int round) {
    std::vector<std::size_t> order(count);
    for (std::size_t i = 0; i < count; ++i)
        order[i] = round % 2 ? count - 1 - i : i;
    return order;
}

void print_ratio_line(const std::vector<std::string>& apps, const std::vector<double>& medians,
                      const char* what, double target, const char* target_text) {
    const double ratio = medians[1] / medians[0];
    std::printf("%s / %s, %s: ratio %.2f × (target %s): %s\n", name_of(apps[1]).c_str(),
                name_of(apps[0]).c_str(), what, ratio, target_text,
                ratio <= target ? "met" : "not met");
}

int measure_start(int runs, const std::vector<std::string>& apps) {
    for (const std::string& app : apps) {
        // The first start warms the caches.
        if (!time_start(app)) {
            std::printf("%s: its page made no command call within 10 s\n", app.c_str());
            return 1;
        }
    }
    std::vector<std::vector<double>> times(apps.size());
    for (int round = 0; round < runs; ++round) {
        for (std::size_t i : turn_order(apps.size(), round)) {
            auto ms = time_start(apps[i]);
            if (!ms) {
                std::printf("%s: its page made no command call within 10 s\n", apps[i].c_str());
                return 1;
            }
            times[i].push_back(*ms);
        }
    }
    std::vector<double> medians;
    for (std::size_t i = 0; i < apps.size(); ++i) {
        medians.push_back(median_of(times[i]));
        const auto [low, high] = std::minmax_element(times[i].begin(), times[i].end());
        std::printf("%s: start to first command call, warm, %d runs: median %.0f ms (min %.0f, "
                    "max %.0f), %.2f × %s\n",
                    apps[i].c_str(), runs, medians.back(), *low, *high,
                    medians.back() / medians.front(), name_of(apps[0]).c_str());
    }
    print_ratio_line(apps, medians, "start to first command call", 1.1, "≤ 1.1");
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

// The PSS in KiB of `app` and every process under it once its page has rested; `show` prints
// each process.
std::optional<long> rested_pss_kib(const std::string& app, bool show) {
    Child child = start(app);
    // A page that makes no call is measured all the same, 10 s after its start.
    const bool called = wait_for(child, "page call ", std::chrono::seconds(5));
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
        if (show)
            std::printf("  %-22s %8.1f MB\n", command_of(pid).c_str(),
                        static_cast<double>(*kib) / 1024);
    }
    stop(child);
    if (!called) {
        std::printf("%s: its page made no command call\n", app.c_str());
        return std::nullopt;
    }
    return total;
}

int measure_memory(int runs, const std::vector<std::string>& apps) {
    std::vector<std::vector<double>> sizes(apps.size());
    for (int round = 0; round < runs; ++round) {
        for (std::size_t i : turn_order(apps.size(), round)) {
            if (round == 0)
                std::printf("%s, its processes at rest:\n", apps[i].c_str());
            auto kib = rested_pss_kib(apps[i], round == 0);
            if (!kib)
                return 1;
            sizes[i].push_back(static_cast<double>(*kib) / 1024);
        }
    }
    std::vector<double> medians;
    for (std::size_t i = 0; i < apps.size(); ++i) {
        medians.push_back(median_of(sizes[i]));
        std::printf("%s: PSS of all its processes at rest, %d runs: median %.1f MB, %.2f × %s\n",
                    apps[i].c_str(), runs, medians.back(), medians.back() / medians.front(),
                    name_of(apps[0]).c_str());
    }
    print_ratio_line(apps, medians, "PSS at rest", 1.0, "≤ 1.0");
    return 0;
}

// One warm start, then one start with every line of the program's output and the time it came.
int trace_start(const std::string& app) {
    if (!time_start(app))
        return 1;
    const auto begun = Clock::now();
    Child child = start(app);
    const auto deadline = begun + std::chrono::seconds(10);
    std::string pending;
    bool called = false;
    while (!called && Clock::now() < deadline) {
        pollfd fd{child.err, POLLIN, 0};
        if (poll(&fd, 1, 100) <= 0)
            continue;
        char buffer[4096];
        ssize_t got = read(child.err, buffer, sizeof buffer);
        if (got <= 0)
            break;
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - begun).count();
        pending.append(buffer, static_cast<std::size_t>(got));
        for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
            const std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            std::printf("%8.1f ms  %s\n", ms, line.c_str());
            called = called || line.find("page call ") != std::string::npos;
        }
    }
    stop(child);
    return called ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() >= 4 && (args[0] == "--start" || args[0] == "--memory")) {
        const int runs = std::max(1, std::atoi(args[1].c_str()));
        const std::vector<std::string> apps(args.begin() + 2, args.end());
        return args[0] == "--start" ? measure_start(runs, apps) : measure_memory(runs, apps);
    }
    if (args.size() == 2 && args[0] == "--trace")
        return trace_start(args[1]);
    std::fprintf(stderr,
                 "usage: window_gen --start RUNS ANCHOR APP... | --memory RUNS ANCHOR APP... | "
                 "--trace APP\n");
    return 2;
}
