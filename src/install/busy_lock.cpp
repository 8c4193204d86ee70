/*
 * Keeps one process-wide flag that an atomic exchange sets and the returned guard clears when it
 * is destroyed, so the permit lasts exactly as long as the guard that carries it.
 */
#include "install/busy_lock.h"

#include <atomic>

namespace tolvek {

namespace {

std::atomic<bool>& permit_taken() {
    static std::atomic<bool> taken{false};
    return taken;
}

} // namespace

BusyGuard::BusyGuard(BusyGuard&& other) noexcept : m_held(other.m_held) {
    // Otherwise the moved-from guard's destructor would clear the flag while the new guard still
    // holds the permit.
    other.m_held = false;
}

BusyGuard& BusyGuard::operator=(BusyGuard&& other) noexcept {
    if (this != &other) {
        release();
        m_held = other.m_held;
        other.m_held = false;
    }
    return *this;
}

BusyGuard::~BusyGuard() {
    release();
}

void BusyGuard::release() {
    if (m_held) {
        m_held = false;
        permit_taken().store(false, std::memory_order_release);
    }
}

Result<BusyGuard> try_begin_download() {
    bool expected = false;
    if (!permit_taken().compare_exchange_strong(expected, true, std::memory_order_acquire))
        return fail("Дождись конца текущей загрузки.");
    return BusyGuard();
}

} // namespace tolvek
