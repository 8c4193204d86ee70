#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tolvek {

// A text of ASCII digits only (at least one) as a number; nothing when it holds anything else
// or does not fit in 64 bits.
std::optional<std::uint64_t> parse_decimal_u64(std::string_view digits);

} // namespace tolvek
