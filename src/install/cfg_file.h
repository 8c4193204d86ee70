#pragma once

// Prism's INI-style configuration files: keys set under "[General]", every other line kept as it
// was (only line ends become "\n"), the file replaced through a "cfg.tmp" sibling.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"

namespace tolvek {

// Key/value texts in the order new keys are added.
using CfgPairs = std::vector<std::pair<std::string, std::string>>;

// The largest configuration file read; a longer one is refused rather than read into memory.
inline constexpr std::uint64_t k_max_cfg_file_bytes = 16ULL << 20;

// "instance.cfg" -> "instance.cfg.tmp" / "instance.cfg.tolvek-backup".
std::filesystem::path cfg_tmp_path(const std::filesystem::path& file);
std::filesystem::path cfg_backup_path(const std::filesystem::path& file);

// The text transform of update_cfg_file on UTF-8 text: lines split at "\n" (a "\r" right before
// it dropped); the first line that trims to "[General]" is the header, inserted as the first
// line when there is none; the section runs to the next non-empty line starting with "[". Each
// pair replaces the section's first line starting with exactly key + "=", else is added at the
// section's end; a value holding "," or ";" is written between double quotes. The result is the
// lines joined with "\n" plus a final "\n". Pure; never fails.
std::string update_cfg_text(std::string_view text, const CfgPairs& pairs);

// Sets `pairs` in the file at `path` by update_cfg_text. A missing file counts as empty; a file
// that is not valid UTF-8 is first copied byte for byte to its "cfg.tolvek-backup" sibling (a
// failed copy is ignored) and read with U+FFFD for every invalid sequence. The new text is
// written to the "cfg.tmp" sibling, flushed to the disk and renamed over the file; parent
// folders are created. A file whose text would not change is left as it stands. Any failure to read
// (no access, not a regular file, larger than k_max_cfg_file_bytes), to create the folders, to
// write or to rename is returned and leaves the file as it was; a failed rename leaves the
// "cfg.tmp" sibling behind.
Result<void> update_cfg_file(const std::filesystem::path& path, const CfgPairs& pairs);

} // namespace tolvek
