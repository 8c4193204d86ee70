#pragma once

// The naming rule of archive entries: which names may be extracted and where they land.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvek {

// True when the entry names a folder: its name ends with "/" or "\".
bool is_folder_entry_name(std::string_view name);

// The path components an entry lands on below the destination, with "." and empty components
// dropped and each ".." taking back the one before it ("a/../b" gives {"b"}); "/" and "\" both
// separate. Nothing when the entry must be skipped: its name holds a NUL, starts with a drive
// prefix ("C:") or a separator (root or share), or a ".." climbs above the top level.
std::optional<std::vector<std::string>> safe_entry_components(std::string_view name);

} // namespace tolvek
