#pragma once

// Every waiting rule of the network code, in one place so that tests can shorten them.

#include <chrono>

namespace tolvek {

struct FetchTimings {
    // Setting up a connection: name resolution, TCP connection, TLS handshake.
    std::chrono::milliseconds connect{10'000};
    // The response head after the request's start, and each wait for the next body bytes.
    std::chrono::milliseconds read{12'000};
    // A download from an address other than the last must deliver enough bytes in each window.
    std::chrono::milliseconds slowness_window{15'000};
    // The manifest race: each wait for the next fetch while no manifest has been accepted…
    std::chrono::milliseconds race_first{60'000};
    // …and once one has.
    std::chrono::milliseconds race_more{3'000};
    // The one pause before a download address is tried again after a connection failure.
    std::chrono::milliseconds retry_pause{1'000};

    bool operator==(const FetchTimings&) const = default;
};

// The timings in force. Safe to call from any thread.
FetchTimings fetch_timings();

// Test seam: makes fetch_timings() answer `timings` until reset_timings_for_tests() is called.
void set_timings_for_tests(const FetchTimings& timings);
void reset_timings_for_tests();

// Sets the timings for the lifetime of the object and restores the ones before it after.
class ScopedFetchTimings {
public:
    explicit ScopedFetchTimings(const FetchTimings& timings) : m_previous(fetch_timings()) {
        set_timings_for_tests(timings);
    }
    ~ScopedFetchTimings() { set_timings_for_tests(m_previous); }
    ScopedFetchTimings(const ScopedFetchTimings&) = delete;
    ScopedFetchTimings& operator=(const ScopedFetchTimings&) = delete;

private:
    FetchTimings m_previous;
};

} // namespace tolvek
