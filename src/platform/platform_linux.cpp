#include "platform/platform.h"

#include <sys/sysinfo.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

namespace tolvek::platform {

std::optional<std::string> env(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr)
        return std::nullopt;
    return std::string(value);
}

namespace {

struct MemoryOverride {
    std::mutex mutex;
    bool active = false;
    std::optional<std::uint64_t> kib;
};

MemoryOverride& memory_override() {
    static MemoryOverride instance;
    return instance;
}

std::optional<std::uint64_t> meminfo_total_kib() {
    std::ifstream in("/proc/meminfo");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("MemTotal:", 0) != 0)
            continue;
        std::istringstream fields(line.substr(9));
        std::uint64_t kib = 0;
        if (fields >> kib)
            return kib;
        return std::nullopt;
    }
    struct sysinfo info {};
    if (sysinfo(&info) != 0)
        return std::nullopt;
    return static_cast<std::uint64_t>(info.totalram) * info.mem_unit / 1024;
}

} // namespace

std::optional<std::uint64_t> installed_memory_kib() {
    auto& o = memory_override();
    {
        std::lock_guard lock(o.mutex);
        if (o.active)
            return o.kib;
    }
    return meminfo_total_kib();
}

void set_installed_memory_for_tests(std::optional<std::uint64_t> kib) {
    auto& o = memory_override();
    std::lock_guard lock(o.mutex);
    o.active = true;
    o.kib = kib;
}

void reset_installed_memory_for_tests() {
    auto& o = memory_override();
    std::lock_guard lock(o.mutex);
    o.active = false;
    o.kib.reset();
}

OsErrorClass classify_os_error(int code) {
    switch (code) {
    case ENOSPC:
    case EDQUOT:
        return OsErrorClass::disk_full;
    case EACCES:
    case EPERM:
    case EBUSY:
    case ETXTBSY:
        return OsErrorClass::access_denied;
    default:
        return OsErrorClass::other;
    }
}

std::string os_error_text(int code) {
    char buffer[256];
    // GNU strerror_r returns the text, which may or may not live in the buffer.
    const char* text = strerror_r(code, buffer, sizeof buffer);
    return std::string(text);
}

std::uint64_t unix_time_seconds() {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

} // namespace tolvek::platform
