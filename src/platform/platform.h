#pragma once

// What the core needs of the operating system. Only platform_<os>.cpp includes system headers.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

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

// The whole file as bytes; the system error when it cannot be opened or read.
Result<std::string> read_file(const std::filesystem::path& path);

// A regular file's bytes, read without ever blocking on a FIFO or device: a path that is not a
// regular file (a folder, a FIFO, a device) fails with EISDIR or EINVAL, one longer than
// `max_bytes` with EFBIG; any other failure is the system's.
Result<std::string> read_regular_file(const std::filesystem::path& path, std::uint64_t max_bytes);

// Whether an existing file opens for writing only (not created, nothing written, closed at once).
// A running program's file answers ETXTBSY on Linux, so this is false while it runs.
bool opens_for_writing(const std::filesystem::path& path);

// Writes `bytes` to `path` (created or truncated) and flushes the file to the disk before it
// returns, so that a later rename never publishes an empty or half-written file.
Result<void> write_file_synced(const std::filesystem::path& path, std::string_view bytes);

// Flushes a folder's entries to the disk (after a rename inside it).
Result<void> sync_folder(const std::filesystem::path& path);

// Seconds since 1970-01-01 by the system clock; 0 when the clock is earlier.
std::uint64_t unix_time_seconds();

// Lets a program file start: every class of user that may read it may also run it (never
// setuid, setgid or sticky). Succeeds without change where programs need no such bit.
Result<void> make_executable(const std::filesystem::path& path);

} // namespace tolvek::platform
