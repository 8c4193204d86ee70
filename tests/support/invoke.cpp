/*
 * Runs tolvek-invoke as a child process and sorts its output into an answer and progress records.
 * run_invoke() sets the environment, builds the command line behind an optional wrapper and splits
 * the child's error output into lines. The wrapper can come from mount_namespace_wrapper(), and
 * files_out_of_line() compares the game folder with a list by checksum.
 */
#include "support/invoke.h"

#include "files/file_checksum.h"
#include "home/home.h"
#include "support/temp_dir.h"

namespace tolvek::test {

namespace {

// Matches text rather than parsing, so it needs compact JSON with no space after the colon. A
// record without a stage gives an empty string.
std::string stage_of(const std::string& record) {
    const std::string key = "\"stage\":\"";
    const auto at = record.find(key);
    if (at == std::string::npos)
        return {};
    const auto start = at + key.size();
    return record.substr(start, record.find('"', start) - start);
}

} // namespace

InvokeRun run_invoke(const InvokeEnv& env, const std::vector<std::string>& args) {
    // Set before run_process(), because the child gets this process's environment.
    ScopedEnv home("TOLVEK_HOME", env.home.c_str());
    ScopedEnv manifest("TOLVEK_MANIFEST", env.manifest_urls.c_str());
    ScopedEnv prism("TOLVEK_PRISM_EXE", env.prism_exe);
    WithoutProxy no_proxy;
    std::vector<std::string> argv = env.wrapper;
    argv.push_back(TOLVEK_INVOKE_PATH);
    argv.insert(argv.end(), args.begin(), args.end());
    const ProcessResult result = run_process(argv);

    InvokeRun run;
    run.exit_code = result.exit_code;
    run.answer = result.out;
    if (!run.answer.empty() && run.answer.back() == '\n')
        run.answer.pop_back();
    std::size_t start = 0;
    while (start < result.err.size()) {
        auto end = result.err.find('\n', start);
        // A last line without a newline still counts as a record.
        if (end == std::string::npos)
            end = result.err.size();
        std::string line = result.err.substr(start, end - start);
        start = end + 1;
        if (line.empty())
            continue;
        std::string stage = stage_of(line);
        // Only neighbours are merged: stages a, a, b, a become a, b, a.
        if (run.stages.empty() || run.stages.back() != stage)
            run.stages.push_back(stage);
        run.records.push_back(std::move(line));
    }
    return run;
}

std::optional<std::vector<std::string>> mount_namespace_wrapper(
    const std::string& script, const std::vector<std::string>& arguments) {
    if (run_process({"/usr/bin/unshare", "-rm", "true"}).exit_code != 0)
        return std::nullopt;
    // The last "sh" becomes $0, so the arguments start at $1. With two of them, tolvek-invoke's
    // path arrives as $3.
    std::vector<std::string> argv{"/usr/bin/unshare", "-rm", "sh", "-c", script, "sh"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return argv;
}

std::vector<std::string> files_out_of_line(const std::filesystem::path& home,
                                           const std::vector<FileEntry>& files) {
    std::vector<std::string> out;
    for (const FileEntry& file : files) {
        // A checksum that could not be taken counts as a difference.
        auto matches = file_matches_sha256(minecraft_dir(home) / file.path, file.source.sha256);
        if (!matches || !*matches)
            out.push_back(file.path);
    }
    return out;
}

} // namespace tolvek::test
