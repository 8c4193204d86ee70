/*
 * Checks that a sink made by progress_reporter keeps sending after a failed send and owns a share
 * of its window, using a fake window that records what arrives.
 */
#include "commands/progress_reporter.h"

#include <vector>

#include <gtest/gtest.h>

namespace tolvek {
namespace {

class FlakyWindow final : public Window {
public:
    Result<void> emit_progress(const Progress& progress) override {
        // Recorded before the result is chosen, so the first record is in the list although its
        // send fails.
        sent.push_back(progress);
        if (sent.size() == 1)
            return fail("the window is closing");
        return {};
    }
    void minimize() override {}
    void close() override {}

    std::vector<Progress> sent;
};

TEST(ProgressReporter, SendsEveryRecordAndDropsFailures) {
    auto window = std::make_shared<FlakyWindow>();
    ProgressSink sink = progress_reporter(window);
    report_progress(sink, "unpack", "Распаковываю…", 1, 4);
    report_progress(sink, "unpack", "Распаковываю…", 2, 4);
    EXPECT_EQ(window->sent, (std::vector<Progress>{{"unpack", "Распаковываю…", 1, 4},
                                                   {"unpack", "Распаковываю…", 2, 4}}));
}

TEST(ProgressReporter, HoldsTheWindowUntilDestroyed) {
    auto window = std::make_shared<FlakyWindow>();
    std::weak_ptr<Window> watch = window;
    // The window is moved in, so the sink holds the last strong reference and the weak pointer
    // shows when it lets go.
    auto sink = std::make_unique<ProgressSink>(progress_reporter(std::move(window)));
    EXPECT_FALSE(watch.expired());
    sink.reset();
    EXPECT_TRUE(watch.expired());
}

} // namespace
} // namespace tolvek
