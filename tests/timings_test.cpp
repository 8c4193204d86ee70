#include "net/timings.h"

#include <gtest/gtest.h>

namespace tolvek {
namespace {

using namespace std::chrono_literals;

// Every other test shortens these; the player's network gets exactly the intended waits.
TEST(FetchTimings, DefaultsAreTheIntendedWaits) {
    const FetchTimings defaults;
    EXPECT_EQ(defaults.connect, 10s);
    EXPECT_EQ(defaults.read, 12s);
    EXPECT_EQ(defaults.race_first, 60s);
    EXPECT_EQ(defaults.race_more, 3s);
}

} // namespace
} // namespace tolvek
