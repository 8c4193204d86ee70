/*
 * Checks the two decimal readers against exact results: one takes a caller's maximum and allows a
 * leading plus, the other takes digits alone.
 */
#include "core/decimal.h"

#include <cstdint>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace tolvek {
namespace {

TEST(Decimal, ReadsDigitsAndAnOptionalPlusUpToTheLimit) {
    struct Case {
        std::string text;
        std::uint64_t max;
        std::optional<std::uint64_t> expected;
    };
    // The limit is inclusive: with 65535 as the maximum, 65535 is read and 65536 is refused. One
    // above UINT64_MAX must give nothing instead of wrapping round to 0.
    const Case cases[] = {
        {"0", UINT64_MAX, 0},
        {"007", UINT64_MAX, 7},
        {"+25565", 65535, 25565},
        {"65535", 65535, 65535},
        {"65536", 65535, std::nullopt},
        {"18446744073709551615", UINT64_MAX, UINT64_MAX},
        {"18446744073709551616", UINT64_MAX, std::nullopt},
        {"", UINT64_MAX, std::nullopt},
        {"+", UINT64_MAX, std::nullopt},
        {"++1", UINT64_MAX, std::nullopt},
        {"-1", UINT64_MAX, std::nullopt},
        {" 1", UINT64_MAX, std::nullopt},
        {"1x", UINT64_MAX, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_unsigned_decimal(c.text, c.max), c.expected);
    }
    EXPECT_EQ(parse_decimal_u64("+1"), std::nullopt) << "digits only";
    EXPECT_EQ(parse_decimal_u64("42"), 42u);
}

} // namespace
} // namespace tolvek
