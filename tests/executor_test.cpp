/*
 * Drives the executor through spawn() and counts() and checks when tasks run, on how many workers
 * and in what order. Gates hold tasks in place and counters show how far they have come, so the
 * tests wait for events instead of sleeping for a fixed time. The limits are passed to the
 * constructor where a test needs a small pool or a short idle time; the other tests run with the
 * defaults.
 */
#include "commands/executor.h"

#include <atomic>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "support/sync.h"

namespace tolvek {
namespace {

using test::Counter;
using test::eventually;
using test::Gate;

TEST(Executor, LongTaskDoesNotDelayShortOnes) {
    Executor executor;
    Gate long_job;
    Counter short_jobs;
    // Occupies one worker until the gate opens. The three short tasks are counted while it is
    // still closed, so they can only get through on other workers.
    ASSERT_TRUE(executor.spawn([&] { long_job.wait(); }));
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(executor.spawn([&] { short_jobs.add(); }));
    EXPECT_TRUE(short_jobs.wait_for(3));
    long_job.open();
}

TEST(Executor, EveryTaskGetsAWorkerUpToTheLimit) {
    // Each task waits until all have started: that only ends when they run side by side.
    constexpr std::size_t tasks = 40;
    Executor executor;
    Counter started;
    std::atomic<int> all_met{0};
    for (std::size_t i = 0; i < tasks; ++i) {
        ASSERT_TRUE(executor.spawn([&] {
            started.add();
            // A task counts itself only when it saw all 40 start, so a wait that gives up leaves
            // all_met below 40.
            if (started.wait_for(tasks))
                ++all_met;
        }));
    }
    EXPECT_TRUE(eventually([&] { return all_met == static_cast<int>(tasks); }));
    // All tasks were blocked at the same moment, so no two of them can have shared a worker.
    EXPECT_EQ(executor.counts().workers, tasks);
}

TEST(Executor, TasksBeyondTheLimitWaitInOrder) {
    Executor executor(ExecutorLimits{.max_workers = 2});
    // Two gates free the workers one at a time. With the second still shut, the first worker alone
    // takes 3 and then 4, so the recorded order is the queue's and not a race between two workers.
    Gate first, second;
    Counter running;
    std::vector<int> order;
    std::mutex order_mutex;
    auto record = [&](int n) {
        std::lock_guard lock(order_mutex);
        order.push_back(n);
    };
    ASSERT_TRUE(executor.spawn([&] {
        running.add();
        first.wait();
    }));
    ASSERT_TRUE(executor.spawn([&] {
        running.add();
        second.wait();
    }));
    // Both workers must be inside their tasks before more are spawned, or the queued count below
    // would not be certain.
    ASSERT_TRUE(running.wait_for(2));
    ASSERT_TRUE(executor.spawn([&] { record(3); }));
    ASSERT_TRUE(executor.spawn([&] { record(4); }));

    auto counts = executor.counts();
    EXPECT_EQ(counts.workers, 2U);
    EXPECT_EQ(counts.queued, 2U);
    first.open();
    EXPECT_TRUE(eventually([&] { return executor.counts().queued == 0; }));
    second.open();
    EXPECT_TRUE(eventually([&] {
        std::lock_guard lock(order_mutex);
        return order.size() == 2;
    }));
    std::lock_guard lock(order_mutex);
    EXPECT_EQ(order, (std::vector<int>{3, 4}));
}

TEST(Executor, IdleWorkerTakesTheNextTask) {
    Executor executor;
    Counter done;
    ASSERT_TRUE(executor.spawn([&] { done.add(); }));
    ASSERT_TRUE(done.wait_for(1));
    // The counter rises inside the task, a moment before its worker is idle. A spawn in that
    // moment could start a second worker and spoil the count of 1.
    ASSERT_TRUE(eventually([&] { return executor.counts().idle == 1; }));
    ASSERT_TRUE(executor.spawn([&] { done.add(); }));
    ASSERT_TRUE(done.wait_for(2));
    EXPECT_EQ(executor.counts().workers, 1U);
}

TEST(Executor, IdleWorkersEndAfterTheTimeout) {
    Executor executor(ExecutorLimits{.idle_timeout = std::chrono::milliseconds(1)});
    Counter done;
    ASSERT_TRUE(executor.spawn([&] { done.add(); }));
    ASSERT_TRUE(done.wait_for(1));
    EXPECT_TRUE(eventually([&] { return executor.counts().workers == 0; }));
    // A task after that starts a fresh worker.
    ASSERT_TRUE(executor.spawn([&] { done.add(); }));
    EXPECT_TRUE(done.wait_for(2));
}

TEST(Executor, TaskIsReleasedOnceItHasRun) {
    Executor executor;
    auto held = std::make_shared<int>(0);
    std::weak_ptr<int> watch = held;
    // The task now owns the only strong reference, so the weak pointer expires only when the task
    // object itself is destroyed.
    ASSERT_TRUE(executor.spawn([held = std::move(held)] {}));
    // The worker stays, idle; what the task held must not stay with it.
    EXPECT_TRUE(eventually([&] { return watch.expired(); }));
}

TEST(Executor, DestructionRunsTheQueuedTasksFirst) {
    Counter done;
    Gate gate;
    {
        Executor executor(ExecutorLimits{.max_workers = 1});
        ASSERT_TRUE(executor.spawn([&] {
            gate.wait();
            done.add();
        }));
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(executor.spawn([&] { done.add(); }));
        // Opened just before the executor goes out of scope. The count of 4, one held task and
        // three queued, is read without waiting, so the destructor may return only after all have
        // run.
        gate.open();
    }
    EXPECT_EQ(done.value(), 4U);
}

TEST(Executor, ProcessExecutorIsOneObject) {
    EXPECT_EQ(&process_executor(), &process_executor());
    Counter done;
    ASSERT_TRUE(process_executor().spawn([&] { done.add(); }));
    EXPECT_TRUE(done.wait_for(1));
}

} // namespace
} // namespace tolvek
