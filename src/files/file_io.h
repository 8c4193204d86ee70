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

// The installation code's existence test: true when the path's metadata can be read; any failure
// of the query counts as absent.
bool path_exists(const std::filesystem::path& path);

} // namespace tolvek
