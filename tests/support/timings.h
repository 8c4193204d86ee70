#pragma once

#include <chrono>

#include "net/timings.h"

namespace tolvek::test {

// Every waiting rule of the network code shortened for servers on 127.0.0.1; `read` as long as
// the test's server may take between two pieces of an answer.
inline FetchTimings short_timings(std::chrono::milliseconds read) {
    using namespace std::chrono_literals;
    FetchTimings timings;
    timings.connect = 2000ms;
    timings.read = read;
    timings.slowness_window = 200ms;
    timings.race_first = 500ms;
    timings.race_more = 250ms;
    timings.retry_pause = 20ms;
    return timings;
}

} // namespace tolvek::test
