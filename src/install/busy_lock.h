#pragma once

// One job at a time among prepare, set_addon and the storing step of refresh_list.

#include "core/error.h"

namespace tolvek {

// Holding the busy lock. Releasing it (destruction, or a move-from object going away) gives the
// permit back; a moved-from guard holds nothing.
class BusyGuard {
public:
    BusyGuard(BusyGuard&& other) noexcept;
    BusyGuard& operator=(BusyGuard&& other) noexcept;
    BusyGuard(const BusyGuard&) = delete;
    BusyGuard& operator=(const BusyGuard&) = delete;
    ~BusyGuard();

private:
    friend Result<BusyGuard> try_begin_download();
    BusyGuard() = default;
    void release();

    bool m_held = true;
};

// Takes the single permit without waiting; when another job holds it, fails at once with
// "Дождись конца текущей загрузки.".
Result<BusyGuard> try_begin_download();

} // namespace tolvek
