#include "core/decimal.h"

namespace tolvek {

std::optional<std::uint64_t> parse_decimal_u64(std::string_view digits) {
    if (digits.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
        auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (UINT64_MAX - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

std::optional<std::uint64_t> parse_unsigned_decimal(std::string_view text, std::uint64_t max) {
    if (text.starts_with('+'))
        text.remove_prefix(1);
    std::optional<std::uint64_t> value = parse_decimal_u64(text);
    if (!value || *value > max)
        return std::nullopt;
    return value;
}

} // namespace tolvek
