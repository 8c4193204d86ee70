// The window of the tests: the launcher's shell with the tests' page and a few command bodies
// of the tests' own, so that the page can report what it saw and provoke progress and window
// requests. get_info and the argument checks are the real ones.

#include <atomic>
#include <cstdio>
#include <mutex>
#include <memory>
#include <string>

#include "shell/launcher.h"

namespace {

tolvek::CommandBodies test_bodies() {
    tolvek::CommandBodies bodies;
    // The page's reports, one line each on the standard output.
    bodies.open_page = [](const std::string& id) -> tolvek::Result<std::string> {
        // Tasks run on several workers: each line goes out whole.
        static std::mutex output;
        const std::string line = "report " + id + "\n";
        std::lock_guard lock(output);
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fflush(stdout);
        return "null";
    };
    // Counts its runs, so that the page can tell whether a refused message ran it.
    bodies.open_prism = []() -> tolvek::Result<std::string> {
        static std::atomic<int> runs{0};
        return std::to_string(++runs);
    };
    bodies.prepare = [](const tolvek::ProgressSink& progress) -> tolvek::Result<std::string> {
        for (std::uint64_t done = 1; done <= 200; ++done)
            tolvek::report_progress(progress, "files", "Обновляю mods/" + std::to_string(done),
                                    done, 200);
        return "\"prepared\"";
    };
    bodies.play = [](tolvek::Window& window) -> tolvek::Result<std::string> {
        window.minimize();
        return "null";
    };
    return bodies;
}

} // namespace

// The arguments are not read: a start with arguments is a start like any other.
int main() {
    tolvek::LauncherParts parts;
    parts.embedded = {tolvek::embedded_page_files(), tolvek::embedded_icons()};
    parts.bridge_script = tolvek::embedded_bridge_script();
    parts.dispatch.bodies = std::make_shared<const tolvek::CommandBodies>(test_bodies());
    return tolvek::run_launcher(parts);
}
