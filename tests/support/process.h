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

} // namespace tolvek::test
