/*
 * Finds the Java launcher by probing the disk on every call and keeping no state; the in-use test
 * runs the same search, so it tests the very file a lookup would return.
 */
#include "install/java_runtime.h"

#include "files/file_io.h"
#include "home/home.h"
#include "platform/platform.h"

namespace tolvek {

namespace fs = std::filesystem;

fs::path java_launcher_subpath() {
    return fs::path("bin") / "java";
}

std::optional<fs::path> find_javaw(const fs::path& folder) {
    const auto sub = java_launcher_subpath();
    if (auto direct = folder / sub; path_exists(direct))
        return direct;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    // A folder that does not exist ends here, so java_in_use answers false while no Java is
    // installed yet.
    if (ec)
        return std::nullopt;
    // A file among the entries is not excluded: its bin/java simply does not exist.
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        if (auto nested = it->path() / sub; path_exists(nested))
            return nested;
    }
    return std::nullopt;
}

bool java_in_use(const fs::path& home) {
    auto launcher = find_javaw(java_dir(home));
    if (!launcher)
        return false;
    return !platform::opens_for_writing(*launcher);
}

} // namespace tolvek
