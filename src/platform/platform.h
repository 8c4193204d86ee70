#pragma once

// What the core needs of the operating system. Only platform_<os>.cpp includes system headers.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// The largest file read_file() takes unless told otherwise.
inline constexpr std::uint64_t default_read_limit = std::uint64_t{64} << 20;

// The whole file as bytes. Only a regular file is read (a symbolic link is followed to one): a
// folder fails with EISDIR, a FIFO, device or socket with EINVAL, without opening it for long or
// waiting on it; a file longer than `max_bytes` fails with EFBIG. Otherwise the system error
// when it cannot be opened or read.
Result<std::string> read_file(const std::filesystem::path& path,
                              std::uint64_t max_bytes = default_read_limit);

// Writes `bytes` to `path` (created or truncated) and flushes the file to the disk before it
// returns, so that a later rename never publishes an empty or half-written file.
Result<void> write_file_synced(const std::filesystem::path& path, std::string_view bytes);

// Flushes a file's bytes to the disk.
Result<void> sync_file(const std::filesystem::path& path);

// Flushes a folder's entries to the disk (after a rename inside it).
Result<void> sync_folder(const std::filesystem::path& path);

// Renames `from` to `to` in one step, replacing a file that `to` names.
Result<void> rename_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Test seam: from start_file_log_for_tests() on, write_file_synced(), sync_file(), sync_folder()
// and rename_file() note what they did, in order: "flush PATH", "flush folder PATH",
// "rename FROM TO". stop_file_log_for_tests() hands the notes over and ends the log.
void start_file_log_for_tests();
std::vector<std::string> stop_file_log_for_tests();

// Seconds since 1970-01-01 by the system clock; 0 when the clock is earlier.
std::uint64_t unix_time_seconds();

} // namespace tolvek::platform
