#include <string>
#include <system_error>
#include <vector>

#include "files/file_io.h"
#include "install/archive.h"
#include "platform/platform.h"

namespace tolvek {

namespace fs = std::filesystem;

namespace {

// D with the extension `word` appended ("prism" → "prism.new"): the components have no extension.
fs::path sibling_folder(const fs::path& destination, const std::string& word) {
    fs::path out = destination;
    out += "." + word;
    return out;
}

// The unpacked tree's root: its single top folder when it holds exactly one entry and that entry
// is a folder, else the staging folder itself.
Result<fs::path> unpacked_root(const fs::path& staging) {
    std::error_code ec;
    fs::directory_iterator it(staging, ec);
    if (ec)
        return tl::unexpected(system_error(ec));
    std::vector<fs::directory_entry> entries;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec)
            return tl::unexpected(system_error(ec));
        entries.push_back(*it);
        if (entries.size() > 1)
            return staging;
    }
    if (ec)
        return tl::unexpected(system_error(ec));
    // An entry is a folder by its own type: a link to a folder is not the archive's top folder.
    if (entries.size() == 1 && entries.front().is_directory(ec) && !entries.front().is_symlink(ec))
        return entries.front().path();
    return staging;
}

bool holds_player_data(const fs::path& folder) {
    return path_exists(folder / "instances") || path_exists(folder / "accounts.json");
}

// Clears the previous folder: kept as destination.kept-N (first free N from 1) when it holds the
// player's instances or accounts, else removed. Failures are ignored; a folder with the player's
// data that cannot be kept stays where it is.
void set_aside_previous(const fs::path& previous, const fs::path& destination) {
    if (!holds_player_data(previous)) {
        remove_quietly(previous);
        return;
    }
    for (unsigned n = 1;; ++n) {
        const fs::path kept = sibling_folder(destination, "kept-" + std::to_string(n));
        if (!path_exists(kept)) {
            (void)platform::rename_file(previous, kept);
            return;
        }
    }
}

} // namespace

const char* busy_component_text() {
    return "Закрой игру и Prism, потом попробуй ещё раз: файлы сейчас заняты.";
}

Result<void> install_archive(const fs::path& archive, const fs::path& destination) {
    const fs::path staging = sibling_folder(destination, "new");
    remove_quietly(staging);
    TRY_VOID(unzip_archive(archive, staging, ignore_progress()));
    const fs::path root = TRY(unpacked_root(staging));

    const fs::path previous = sibling_folder(destination, "old");
    // A previous folder left by an install that was cut short after moving the component aside
    // is the player's last Prism: its accounts and instances are kept, not removed.
    set_aside_previous(previous, destination);
    const bool had_destination = path_exists(destination);
    if (had_destination && !platform::rename_file(destination, previous)) {
        remove_quietly(staging);
        return fail(busy_component_text());
    }
    if (auto moved = platform::rename_file(root, destination); !moved) {
        if (had_destination)
            (void)platform::rename_file(previous, destination);
        return tl::unexpected(moved.error());
    }
    if (had_destination)
        set_aside_previous(previous, destination);
    remove_quietly(staging);
    return {};
}

} // namespace tolvek
