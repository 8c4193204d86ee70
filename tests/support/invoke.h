#pragma once

// Running tolvek-invoke as the page would run a command, against a home folder and a list.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "home/manifest.h"
#include "support/process.h"

namespace tolvek::test {

// What one run of tolvek-invoke gave.
struct InvokeRun {
    int exit_code = -1;
    // The answer line without its newline: JSON on success, a JSON string on failure.
    std::string answer;
    // The progress records as written, one compact JSON text each.
    std::vector<std::string> records;
    // The stages of the records in order, each run of one stage given once.
    std::vector<std::string> stages;
};

// The environment of a run: the home folder, the list addresses and, unless `prism_exe` is given,
// no TOLVEK_PRISM_EXE; proxies off.
struct InvokeEnv {
    std::filesystem::path home;
    std::string manifest_urls;
    const char* prism_exe = nullptr;
    // Put before tolvek-invoke's path: a program that runs the rest of the command line.
    std::vector<std::string> wrapper = {};
};

// Runs `tolvek-invoke ARGS...` to its end.
InvokeRun run_invoke(const InvokeEnv& env, const std::vector<std::string>& args);

// A wrapper for InvokeEnv: `script` run by sh in a mount namespace of its own (as an
// unprivileged user too), with `arguments` as $1, $2, …, and tolvek-invoke's command line after
// them. Nothing when this system refuses such namespaces.
std::optional<std::vector<std::string>> mount_namespace_wrapper(
    const std::string& script, const std::vector<std::string>& arguments);

// Paths (list-path form) of `files` whose game-folder copy is missing or differs from the list.
std::vector<std::string> files_out_of_line(const std::filesystem::path& home,
                                           const std::vector<FileEntry>& files);

} // namespace tolvek::test
