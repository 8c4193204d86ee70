#pragma once

// The program's start-up: the shell, the single-instance rule, the dispatcher, the
// configuration, then the window and the event loop.

#include <string>
#include <vector>

#include "commands/dispatcher.h"
#include "shell/app_config.h"

namespace tolvek {

// What an executable of the window brings: its embedded files and the dispatch of its page
// calls (the page's commands for the launcher).
struct LauncherParts {
    EmbeddedParts embedded;
    std::span<const EmbeddedFile> bridge_script;
    DispatchContext dispatch;
};

// Start-up exit code of every failure before the window runs.
inline constexpr int startup_failure_exit_code = 101;

// Runs the launcher and ends the process: it never returns, but calls std::_Exit with the exit
// code, so that static objects are not torn down under command tasks that may still run. The
// code is 0 when the window was closed or when another copy runs (this one then hands over,
// waiting at most 10 seconds for the running copy, and ends), 101 when start-up fails, with the
// reason on the error output. The program's arguments are not used, by it nor by GLib.
int run_launcher(const LauncherParts& parts);

// A second start, in the running copy on the main thread: the window "main" leaves the
// minimised state and takes the focus. The second copy's arguments and working folder change
// nothing.
void on_second_instance(GApplication* application, const std::vector<std::string>& args,
                        const std::string& cwd);

} // namespace tolvek
