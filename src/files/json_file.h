#pragma once

// The one way the launcher's JSON files (settings.json, state.json, manifest.json) are written
// and read: a temporary sibling renamed into place, the previous JSON text kept as a backup, and
// readers that fall back to the backup and then to the caller's default.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "json/json_reader.h"

namespace tolvek {

// The largest JSON file the launcher reads: far above any real list (20,000 files make about
// 6 MB), low enough that reading one keeps memory in bounds.
inline constexpr std::uint64_t max_json_file_bytes = std::uint64_t{64} << 20;

// The whole file as text; a system error when it cannot be opened or read, when it is not a
// regular file (a FIFO, device or folder, also behind a symbolic link; never waited on) or when it
// is longer than max_json_file_bytes. Read into the memory of json::reused_text().
Result<std::string> read_file_text(const std::filesystem::path& path);

// The file parsed as one JSON value; nothing when it is missing, unreadable, not UTF-8, not one
// complete JSON value, or followed by anything but white space.
std::optional<json::Document> read_json_value(const std::filesystem::path& path);

// "settings.json" -> "settings.json.tmp" / "settings.json.bak".
std::filesystem::path json_tmp_path(const std::filesystem::path& target);
std::filesystem::path json_bak_path(const std::filesystem::path& target);

// Writes `text` to target's "json.tmp" sibling and flushes it; when the target still holds
// JSON, makes it the "json.bak" sibling through "json.bak.tmp" (a second name for the same file,
// or a flushed copy where the file system has no such names) renamed over the backup (a backup
// that cannot be made is skipped); renames the temporary file over the target and flushes the
// folder. Creates missing parent folders first. A crash or power cut at any moment therefore
// leaves the target and the backup each whole, with the old text or the new. A target that
// holds `text` already is left as it stands, its backup too; only the temporary names that a
// write cut off may have left beside it are removed.
Result<void> safe_json_write(const std::filesystem::path& target, std::string_view text);

// Reads target with `read` and, failing that, its "json.bak" sibling; nothing when both fail. A
// file that does not fit in the memory left counts as one that cannot be read.
template <class T>
std::optional<T> safe_json_read(
    const std::filesystem::path& target,
    const std::function<Result<T>(const std::filesystem::path&)>& read) {
    for (const std::filesystem::path& path : {target, json_bak_path(target)}) {
        try {
            if (auto value = read(path))
                return std::move(*value);
        } catch (const std::bad_alloc&) {
        }
    }
    return std::nullopt;
}

} // namespace tolvek
