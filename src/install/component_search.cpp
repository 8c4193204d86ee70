/*
 * Locates the folder that holds `pack_file_name`, either the given one or a direct child, and
 * builds the fixed errors for archives lacking a needed file.
 */
#include <system_error>

#include "files/file_io.h"
#include "home/home.h"
#include "install/archive.h"

namespace tolvek {

namespace fs = std::filesystem;

std::optional<fs::path> find_instance_root(const fs::path& folder) {
    if (path_exists(folder / pack_file_name))
        return folder;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec)
        return std::nullopt;
    // Iteration order is unspecified, so among several matching children any may win.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        // A listing error gives the same empty result as no match.
        if (ec)
            return std::nullopt;
        if (path_exists(it->path() / pack_file_name))
            return it->path();
    }
    return std::nullopt;
}

Error error_java_archive_without_javaw() {
    return Error{ErrorKind::text, "В архиве Java нет java.", 0};
}

Error error_gtnh_archive_without_mmc_pack() {
    return Error{ErrorKind::text, "В архиве GTNH нет mmc-pack.json.", 0};
}

} // namespace tolvek
