#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "home/manifest.h"

namespace tolvek {

// The addresses to ask for the list. TOLVEK_MANIFEST, when set to valid UTF-8, is the whole list
// (split at Unicode white space, duplicates kept; empty gives none). Otherwise the cached list's
// `manifest_urls` in order, then each built-in default address not already among them.
std::vector<std::string> manifest_url_list(const std::filesystem::path& home);
// The same with the cached list already read (nothing: none is cached).
std::vector<std::string> manifest_url_list(const std::optional<Manifest>& cached);

// Splits at runs of Unicode White_Space; nothing when `text` is not valid UTF-8.
std::optional<std::vector<std::string>> split_unicode_white_space(std::string_view text);

} // namespace tolvek
