#pragma once

// Small file operations of the downloads and the installation, each returning the system's
// failure as an error value.

#include <cstdint>
#include <filesystem>

#include "core/error.h"
#include "platform/platform.h"

namespace tolvek {

Result<void> remove_file(const std::filesystem::path& path);
// Cuts or extends the file to `length` bytes.
Result<void> cut_file(const std::filesystem::path& path, std::uint64_t length);
// Renames in one step, replacing a file that `to` names: the platform's rename, so that the tests'
// file log sees every rename.
using platform::rename_file;

// Removes a file or a folder with everything in it, ignoring every failure: for what is only
// temporary or superseded, whose removal never fails a job.
void remove_quietly(const std::filesystem::path& path);

// The name a move across file systems gives its copy beside the target: `target` + this.
inline constexpr std::string_view move_copy_suffix = ".tolvek-move";

// Renames `from` to `to`, replacing a file that `to` names. Where the two lie on different file
// systems (EXDEV), copies `from` (a symbolic link as a link) to `to` + move_copy_suffix in the
// target's folder, flushes it, renames it to `to` and only then removes `from`: stopped at any
// moment, the source or the target is whole, and a copy left under the suffix never holds the
// only bytes. A folder is not moved across file systems (the rename's EXDEV is returned).
Result<void> move_path(const std::filesystem::path& from, const std::filesystem::path& to);

// The installation code's existence test: true when the path's metadata can be read; any failure
// of the query counts as absent.
bool path_exists(const std::filesystem::path& path);
// Whether anything stands at the path: its own metadata can be read, so a symbolic link counts
// whether or not it leads anywhere.
bool path_present(const std::filesystem::path& path);

} // namespace tolvek
