#pragma once

// The installed Java runtime: where its launcher lies and whether the game holds it open.

#include <filesystem>
#include <optional>

namespace tolvek {

// The Java launcher's place inside a runtime folder on this platform: bin/java.
std::filesystem::path java_launcher_subpath();

// The runtime's launcher under `folder`: folder/bin/java when it exists, else the first entry E
// of folder's listing (in the file system's order) for which E/bin/java exists; nothing when
// neither holds or the folder cannot be listed. Looks one level deep only; only reads.
std::optional<std::filesystem::path> find_javaw(const std::filesystem::path& folder);

// The game-running test: true when find_javaw(home/java) finds a launcher that cannot be opened
// for writing (a running program's file answers ETXTBSY; any failure counts as running). False
// when there is no launcher or it opens; it is closed at once and nothing is written.
bool java_in_use(const std::filesystem::path& home);

} // namespace tolvek
