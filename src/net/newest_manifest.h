#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/error.h"
#include "home/manifest.h"

namespace tolvek {

// Asks every address at once and keeps the newest acceptable list: a list below the cached
// revision (ignored when that lies more than a day ahead of the clock) is refused, and of equal
// revisions the first to arrive wins. Each wait for the next answer is limited (long while no list
// was accepted, short afterwards); fetches still running then are abandoned. Stores nothing.
Result<Manifest> fetch_newest_manifest(const std::filesystem::path& home,
                                       const std::vector<std::string>& urls);

// The lowest revision a fetched list may have.
std::uint64_t revision_floor(const std::filesystem::path& home);

} // namespace tolvek
