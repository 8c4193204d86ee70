#include "install/busy_lock.h"

#include <gtest/gtest.h>

namespace tolvek {
namespace {

TEST(BusyLock, OneHolderAtATimeAndNeverWaits) {
    {
        auto first = try_begin_download();
        ASSERT_TRUE(first);
        auto second = try_begin_download();
        ASSERT_FALSE(second);
        EXPECT_EQ(second.error(), (Error{ErrorKind::text, "Дождись конца текущей загрузки.", 0}));

        // Moving the guard keeps the lock held; only the last owner gives it back.
        BusyGuard moved = std::move(*first);
        EXPECT_FALSE(try_begin_download());
    }
    auto after = try_begin_download();
    EXPECT_TRUE(after);
}

} // namespace
} // namespace tolvek
