#pragma once

// What the core needs of the operating system. Only platform_<os>.cpp includes system headers.

#include <cstdint>
#include <optional>
#include <string>

namespace tolvek::platform {

// The value of an environment variable; nothing when it does not exist (an empty value exists).
std::optional<std::string> env(const char* name);

// The installed physical memory in KiB; nothing when the system cannot tell.
std::optional<std::uint64_t> installed_memory_kib();

// Test seam: makes installed_memory_kib() answer `kib` (nothing = "the question fails") until
// reset_installed_memory_for_tests() is called. Not a user setting.
void set_installed_memory_for_tests(std::optional<std::uint64_t> kib);
void reset_installed_memory_for_tests();

// How the failure mapping sorts an operating-system error code.
enum class OsErrorClass { disk_full, access_denied, other };
OsErrorClass classify_os_error(int code);

// The system's description of an error code, without the code itself.
std::string os_error_text(int code);

// Seconds since 1970-01-01 by the system clock; 0 when the clock is earlier.
std::uint64_t unix_time_seconds();

} // namespace tolvek::platform
