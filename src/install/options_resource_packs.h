#pragma once

// Keeps the "resourcePacks:" line of the game's options.txt in step with the packs a sync began
// or stopped managing; every other line and every entry the player set stays as it was.

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>

#include "core/error.h"
#include "home/manifest.h"
#include "home/state.h"

namespace tolvek {

// The largest options.txt read; a longer one is left alone.
inline constexpr std::uint64_t k_max_options_file_bytes = 16ULL << 20;

// packs_in_line_path (home/home.h) holds the managed resource packs as they stood when the
// resourcePacks line was last in step with them. It exists only while the line lags behind
// state.json: a job writes it before its first change of the managed packs, and the update below
// removes it once the line is in step. A job that fails, meets the running game or is killed after
// a pack changed so leaves the change to the next job's update, and a pack the player took out of
// the line after it was put in stays out.

// Writes packs_in_line_path with `packs` (a JSON array of texts), flushed, unless it exists.
Result<void> keep_packs_in_line(const std::filesystem::path& home,
                                const std::set<std::string>& packs);

// Takes out of the line the packs in `before` that `state` no longer manages and inserts the
// packs that it newly manages by place_resource_pack, in byte order, leaving a pack the player
// already lists where it is. `before` stands for the packs the line is in step with unless
// packs_in_line_path holds them; that file is removed when the answer is true. True when no pack
// changed (options.txt is not opened), the line already held the wanted list, or the file was
// rewritten (through its "txt.tmp" sibling, all lines ended by "\n"; a missing file is created as
// "lang:ru_RU" plus the line). False, with options.txt untouched, when the game runs (java_in_use),
// the file cannot be read (no access, not a regular file, not UTF-8, larger than
// k_max_options_file_bytes), its resourcePacks value does not parse, the file is read-only
// (platform::is_read_only_file), or the write or rename fails (the "txt.tmp" sibling may stay).
// Never fails.
bool update_options_resource_packs(const std::filesystem::path& home, const Manifest& manifest,
                                   const std::set<std::string>& before, const State& state);

} // namespace tolvek
