#pragma once

// The one way the tests start a child process, and the ways they run one.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tolvek::test {

// How spawn_process() sets up a child; by default it inherits this process's standard streams
// and environment.
struct SpawnSetup {
    // Standard input: this descriptor (a pipe's read end), else /dev/null when `null_input`.
    int input = -1;
    bool null_input = false;
    // Standard output: this descriptor (a pipe's write end), else a file made anew at the path.
    int output = -1;
    std::filesystem::path output_file;
    // Standard error: a file made anew at the path.
    std::filesystem::path error_file;
    // "NAME=value" entries; none: this process's environment.
    std::optional<std::vector<std::string>> environment;
    // In a process group of its own, which can then be ended whole.
    bool own_group = false;
    // A program name without "/" is looked up in the folders of PATH.
    bool search_path = false;
};

// Starts argv[0] with the arguments argv[1..] as `setup` says and returns once the program runs;
// its process id, or -1 after failing the current test.
pid_t spawn_process(const std::vector<std::string>& argv, const SpawnSetup& setup = {});

// The exit code of a status from waitpid: 128 + the signal's number when a signal ended it.
int exit_code_of(int status);

// Waits for the child's end and answers its exit code as exit_code_of() does.
int wait_for_exit(pid_t pid);

struct ProcessResult {
    // The exit code; 128 + the signal's number when a signal ended the process.
    int exit_code = -1;
    std::string out;
    std::string err;
};

// Runs argv[0] (a path, not looked up) with the given arguments and this process's environment,
// waits for it to end and returns what it wrote. A process that cannot be started fails the
// current test and answers exit code -1.
ProcessResult run_process(const std::vector<std::string>& argv);

// A process started by start_process(); `out` reads what it writes to its standard output.
struct StartedProcess {
    int pid = -1;
    int out = -1;
};

// Starts argv[0] (a path, not looked up) with the given arguments and this process's environment,
// its standard output into a pipe. A process that cannot be started fails the current test and
// has pid -1.
StartedProcess start_process(const std::vector<std::string>& argv);

// Waits until the process has written `count` more bytes to its standard output, or has ended;
// answers the bytes read.
std::string read_output(StartedProcess& process, std::size_t count);

// Kills the process with SIGKILL, waits for its end and answers its exit code as run_process()
// does (137 when the kill ended it, its own code when it had already exited).
int kill_process(StartedProcess& process);

} // namespace tolvek::test
