#pragma once

// Waiting helpers for tests that run work on other threads. Every wait gives up after
// guard_time so that a failing test ends instead of hanging; a passing test never waits so long.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>

namespace tolvek::test {

inline constexpr std::chrono::seconds guard_time{10};

// Stays shut until a test opens it; then every wait passes.
class Gate {
public:
    void open() {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }
    // True once open; false when guard_time passed first.
    bool wait() {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, guard_time, [&] { return m_open; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = false;
};

// Counts events from any thread.
class Counter {
public:
    void add() {
        std::lock_guard lock(m_mutex);
        ++m_count;
        m_changed.notify_all();
    }
    // True once the count reached `n`; false when guard_time passed first.
    bool wait_for(std::size_t n) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, guard_time, [&] { return m_count >= n; });
    }
    std::size_t value() {
        std::lock_guard lock(m_mutex);
        return m_count;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::size_t m_count = 0;
};

// Polls `done` until it holds (true) or guard_time passes (false).
inline bool eventually(const std::function<bool()>& done) {
    auto deadline = std::chrono::steady_clock::now() + guard_time;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace tolvek::test
