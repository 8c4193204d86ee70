#include "commands/executor.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/os_error.h"

namespace tolvek {

// Shared by the executor and its workers, so that a worker ending after the executor's
// destructor has returned still has its lock to release.
struct Executor::State {
    explicit State(ExecutorLimits l) : limits(l) {}

    const ExecutorLimits limits;
    mutable std::mutex mutex;
    std::condition_variable work;  // a task was queued, or the executor stops
    std::condition_variable ended; // the last worker ended
    std::deque<Task> queue;
    std::size_t workers = 0;
    std::size_t idle = 0;
    bool stopping = false;
};

void Executor::run_worker(std::shared_ptr<State> state) {
    std::unique_lock lock(state->mutex);
    for (;;) {
        if (state->queue.empty()) {
            ++state->idle;
            bool has_work = state->work.wait_for(lock, state->limits.idle_timeout, [&] {
                return !state->queue.empty() || state->stopping;
            });
            --state->idle;
            if (!has_work || state->queue.empty())
                break;
        }
        {
            Task task = std::move(state->queue.front());
            state->queue.pop_front();
            lock.unlock();
            task();
            // The task and everything it holds are released before the worker waits again.
        }
        lock.lock();
    }
    if (--state->workers == 0)
        state->ended.notify_all();
}

Executor::Executor(ExecutorLimits limits) : m_state(std::make_shared<State>(limits)) {}

Executor::~Executor() {
    std::unique_lock lock(m_state->mutex);
    m_state->stopping = true;
    m_state->work.notify_all();
    m_state->ended.wait(lock, [&] { return m_state->workers == 0; });
}

Result<void> Executor::spawn(Task task) {
    std::lock_guard lock(m_state->mutex);
    m_state->queue.push_back(std::move(task));
    // Idle workers are taken first; only when every idle one already has a queued task to take
    // does a new worker start.
    if (m_state->queue.size() <= m_state->idle || m_state->workers >= m_state->limits.max_workers) {
        m_state->work.notify_one();
        return {};
    }
    try {
        std::thread(run_worker, m_state).detach();
    } catch (const std::system_error& e) {
        if (m_state->workers > 0)
            return {}; // a running worker takes the task when it is free
        m_state->queue.pop_back();
        return tl::unexpected(system_error(e.code()));
    }
    ++m_state->workers;
    return {};
}

Executor::Counts Executor::counts() const {
    std::lock_guard lock(m_state->mutex);
    return Counts{m_state->workers, m_state->idle, m_state->queue.size()};
}

Executor& process_executor() {
    static Executor* const executor = new Executor();
    return *executor;
}

} // namespace tolvek
