#pragma once

// SHA-256 of files, as the downloads and the file sync compare them.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

// OpenSSL's digest context, known here only by name: its header stays inside the files layer.
struct evp_md_ctx_st;

namespace tolvek {

// Files are hashed this many bytes at a time.
inline constexpr std::size_t hash_block_bytes = 262'144;

// An incremental SHA-256. `valid()` is false when the library could not set one up.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    bool valid() const { return m_context != nullptr; }
    bool update(const void* bytes, std::size_t length);
    // The digest as 64 lower-case hexadecimal digits.
    std::optional<std::string> finish();

private:
    evp_md_ctx_st* m_context;
};

// Whether two checksum texts are equal without regard to ASCII letter case.
bool same_checksum(std::string_view a, std::string_view b);

// The SHA-256 of a regular file's bytes as 64 lower-case hexadecimal digits, or the system failure
// of opening or reading it; anything but a regular file is refused at once (EISDIR for a folder,
// EINVAL otherwise), so a FIFO at the path never blocks the caller.
Result<std::string> sha256_file(const std::filesystem::path& path);
// False when the file's metadata cannot be read (a missing file included); the system failure
// when it exists but cannot be read; else whether its SHA-256 equals `expected`, ASCII case
// ignored.
Result<bool> file_matches_sha256(const std::filesystem::path& path, std::string_view expected);
// The file's length in bytes; 0 when its metadata cannot be read for any reason.
std::uint64_t existing_file_len(const std::filesystem::path& path);

} // namespace tolvek
