#pragma once

// The one way the launcher's JSON files (settings.json, state.json, manifest.json) are written
// and read: a temporary sibling renamed into place, the previous JSON text kept as a backup, and
// readers that fall back to the backup and then to the caller's default.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "json/json_reader.h"

namespace tolvek {

// The whole file as text; a system error when it cannot be opened or read.
Result<std::string> read_file_text(const std::filesystem::path& path);

// The file parsed as one JSON value; nothing when it is missing, unreadable, not UTF-8, not one
// complete JSON value, or followed by anything but white space.
std::optional<json::Document> read_json_value(const std::filesystem::path& path);

// "settings.json" -> "settings.json.tmp" / "settings.json.bak".
std::filesystem::path json_tmp_path(const std::filesystem::path& target);
std::filesystem::path json_bak_path(const std::filesystem::path& target);

// Writes `text` to target's "json.tmp" sibling, flushes it, copies a target that still holds JSON
// over the "json.bak" sibling (a failed copy is ignored), renames the temporary file over the
// target and flushes the folder. Creates missing parent folders first. A power cut therefore
// leaves either the old or the new text, never an empty or half-written file.
Result<void> safe_json_write(const std::filesystem::path& target, std::string_view text);

// Reads target with `read` and, failing that, its "json.bak" sibling; nothing when both fail.
template <class T>
std::optional<T> safe_json_read(const std::filesystem::path& target,
                                const std::function<Result<T>(const std::filesystem::path&)>& read) {
    if (auto value = read(target))
        return std::move(*value);
    if (auto value = read(json_bak_path(target)))
        return std::move(*value);
    return std::nullopt;
}

} // namespace tolvek
