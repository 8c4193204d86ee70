#pragma once

#include <string>
#include <vector>

namespace tolvek::test {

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
