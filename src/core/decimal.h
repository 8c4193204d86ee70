#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tolvek {

// A text of ASCII digits only (at least one) as a number; nothing when it holds anything else
// or does not fit in 64 bits.
std::optional<std::uint64_t> parse_decimal_u64(std::string_view digits);

// The same after an optional "+", and no greater than `max`: nothing otherwise. Ports, window
// sizes and the numbers of HTTP headers are read so.
std::optional<std::uint64_t> parse_unsigned_decimal(std::string_view text,
                                                    std::uint64_t max = UINT64_MAX);

} // namespace tolvek
