// The window of the tests: the launcher's shell with the tests' page and a few command bodies
// of the tests' own, so that the page can report what it saw and provoke progress and window
// requests. get_info and the argument checks are the real ones.

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "commands/command_table.h"
#include "shell/launcher.h"

namespace {

using tolvek::CommandInput;
using tolvek::Result;

tolvek::CommandTable test_commands() {
    tolvek::CommandTable commands = tolvek::page_commands();
    // The page's reports, one line each on the standard output.
    commands.replace_body("open_page", [](const CommandInput& in) -> Result<std::string> {
        // Tasks run on several workers: each line goes out whole.
        static std::mutex output;
        const std::string line = "report " + in.text("id") + "\n";
        std::lock_guard lock(output);
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fflush(stdout);
        return "null";
    });
    // Counts its runs, so that the page can tell whether a refused message ran it.
    commands.replace_body("open_prism", [](const CommandInput&) -> Result<std::string> {
        static std::atomic<int> runs{0};
        return std::to_string(++runs);
    });
    commands.replace_body("prepare", [](const CommandInput& in) -> Result<std::string> {
        for (std::uint64_t done = 1; done <= 200; ++done)
            tolvek::report_progress(in.progress(), "files", "Обновляю mods/" + std::to_string(done),
                                    done, 200);
        return "\"prepared\"";
    });
    commands.replace_body("play", [](const CommandInput& in) -> Result<std::string> {
        in.window().minimize();
        return "null";
    });
    return commands;
}

} // namespace

// The arguments are not read: a start with arguments is a start like any other.
int main() {
    tolvek::LauncherParts parts;
    parts.embedded = {tolvek::embedded_page_files(), tolvek::embedded_icons()};
    parts.bridge_script = tolvek::embedded_bridge_script();
    parts.dispatch.commands = std::make_shared<const tolvek::CommandTable>(test_commands());
    return tolvek::run_launcher(parts);
}
