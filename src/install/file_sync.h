#pragma once

// Bringing the game folder's listed files in line with the wanted set: the manifest's core files
// and the files of the chosen add-ons. The only code that places, replaces and removes listed
// files in the game folder. A player's file that a sync displaces always ends up in
// home/originals or home/backups, and state.json describes the files placed and removed so far
// whenever the sync is stopped.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/progress.h"
#include "files/hash_ahead.h"
#include "home/manifest.h"
#include "home/state.h"

namespace tolvek {

// One add-on that failed in a sync. Never written to a file.
struct AddonFailure {
    std::string id;
    std::string name;
    // The display text of the failure, as it stands (a file-system failure reads as the system's
    // own message).
    std::string error;
    bool operator==(const AddonFailure&) const = default;
};

// The result of a sync that ran to its end.
struct SyncOutcome {
    // One per failed add-on, in the order of failing.
    std::vector<AddonFailure> failures;
    // The text of the last failure to remove a resource or shader pack; none when there was none.
    std::optional<std::string> warning;
    // Files placed in the game folder by the install pass.
    std::uint64_t updated = 0;
    // Managed files taken away by the removal pass.
    std::uint64_t removed = 0;
    bool operator==(const SyncOutcome&) const = default;
};

// Brings the listed files of minecraft_dir(home) in line with `core_files` and the files of
// `addons` (the add-ons wanted now, in the caller's order): a check pass that hashes every
// present file and downloads what is missing or outdated into home/tmp, an install pass that
// moves the downloads into place, and a removal pass that takes away managed files no longer
// wanted. Reports stage "files" once per file to download, plus the downloads' own reports.
// - A failure concerning one add-on's file names the add-on once in the outcome's failures and
//   skips its other files; the sync goes on. A failure of a core file, of a listed path, of two
//   entries with one key ("В списке файлов два раза указан {}") or of the game folder as a whole
//   is returned alone; what was placed, copied or removed before it stays so.
// - A failure to remove a file under resourcepacks/ or shaderpacks/ becomes the warning.
// - Every change to `state.files` is in state.json when the sync returns, whatever it returns,
//   and before the sync moves on to the next file.
// - Downloads that were not placed stay in home/tmp for reuse.
// The caller holds the busy lock for the whole call.
// `early`, when given, hashes ahead the paths that the check pass hashes (wanted_game_paths of
// what the caller expected the wanted files to be, started before it knew): its digests are
// used when its paths are exactly the check pass's and no file was moved before the pass.
Result<SyncOutcome> sync_files(const std::vector<FileEntry>& core_files,
                               const std::vector<Addon>& addons, const ProgressSink& sink,
                               const std::filesystem::path& home, State& state,
                               HashAhead* early = nullptr);

// The game-folder paths that the check pass of sync_files(core_files, addons, …, home, …) hashes,
// in its order; empty when the wanted set cannot be made (a listed path refused, a key twice).
std::vector<std::filesystem::path> wanted_game_paths(const std::vector<FileEntry>& core_files,
                                                     const std::vector<Addon>& addons,
                                                     const std::filesystem::path& home);

// home/originals/{list path}: where the player's own file of a listed path is kept while the
// launcher manages the path. The failure of validate_list_path otherwise.
Result<std::filesystem::path> originals_path(const std::filesystem::path& home,
                                             std::string_view list_path);

// The first of home/backups/{list path}.1, .2, .3, … whose metadata cannot be read: where a
// changed file that the launcher displaces goes. The failure of validate_list_path otherwise.
Result<std::filesystem::path> backup_path(const std::filesystem::path& home,
                                          std::string_view list_path);

// Creates the target's parent folders (their failure is returned as the file-system failure),
// then renames `source` to `target`. A rename the system refuses (the file held or denied) is
// "Файл занят. Закрой игру и попробуй ещё раз: " followed by the source's full path; any other
// failed rename keeps its own kind and text, followed by ": " and that path.
Result<void> move_file(const std::filesystem::path& source, const std::filesystem::path& target);

// An AddonFailure with the add-on's id and name and the failure's display text.
AddonFailure make_addon_failure(const Addon& addon, const Error& error);

// One text per failure, in the same order: "{name} ({error})".
std::vector<std::string> format_addon_failures(const std::vector<AddonFailure>& failures);

} // namespace tolvek
