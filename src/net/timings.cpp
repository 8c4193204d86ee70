/*
 * Keeps one process-wide set of timings behind a mutex; readers get a copy, so a later change
 * reaches only those who ask again.
 */
#include "net/timings.h"

#include <mutex>

namespace tolvek {

namespace {

struct TimingsState {
    std::mutex mutex;
    FetchTimings current;
};

TimingsState& state() {
    static TimingsState instance;
    return instance;
}

} // namespace

FetchTimings fetch_timings() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return s.current;
}

void set_timings_for_tests(const FetchTimings& timings) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.current = timings;
}

void reset_timings_for_tests() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    // A fresh object brings back the defaults written in the struct.
    s.current = FetchTimings{};
}

} // namespace tolvek
