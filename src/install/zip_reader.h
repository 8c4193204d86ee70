#pragma once

// The one adapter over libzip: a ZIP file's entries by index, each read as a stream of its
// decompressed bytes with its CRC-32 and size checked at its end.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "platform/platform.h"

struct zip;
struct zip_file;

namespace tolvek {

// What the central directory says of one entry.
struct ZipEntryInfo {
    // The name as libzip gives it: a NUL byte of the archive's name shows as a space.
    std::string name;
    // The archive's own name holds a NUL byte.
    bool name_has_nul = false;
    // The decompressed size the archive declares; reading never yields more.
    std::uint64_t size = 0;
    // The permission and type bits (st_mode) recorded by a Unix archiver; nothing otherwise.
    std::optional<std::uint32_t> unix_mode;
};

struct ZipCloser {
    void operator()(zip* archive) const;
};
struct ZipFileCloser {
    void operator()(zip_file* file) const;
};

// One entry open for reading.
class ZipEntryReader {
public:
    explicit ZipEntryReader(std::unique_ptr<zip_file, ZipFileCloser> file, std::uint64_t size)
        : m_file(std::move(file)), m_size(size) {}

    // Up to `capacity` decompressed bytes into `buffer`; 0 at the end of the entry, which is only
    // reached once the CRC-32 and the size matched. Fails with the reader's text error (damaged
    // data, CRC mismatch, more bytes than declared) or the system error of reading the archive.
    Result<std::size_t> read(char* buffer, std::size_t capacity);

private:
    std::unique_ptr<zip_file, ZipFileCloser> m_file;
    std::uint64_t m_size;
    std::uint64_t m_read = 0;
};

class ZipReader {
public:
    // Opens a regular file as a ZIP archive. Fails when libzip and a second reading of the central
    // directory disagree on its names (the second one sees the NUL bytes libzip hides). Fails with the system error when it cannot be opened
    // or is no regular file, with a text error when it is no ZIP archive or its directory is damaged.
    static Result<ZipReader> open(const std::filesystem::path& archive);

    std::uint64_t entry_count() const { return m_count; }

    // Entry `index` (0-based, central-directory order). Fails with a text error for an entry that
    // is encrypted, uses a compression method other than stored or DEFLATE, or has a damaged
    // local header.
    Result<ZipEntryInfo> entry_info(std::uint64_t index);
    Result<ZipEntryReader> open_entry(std::uint64_t index);

private:
    ZipReader(std::unique_ptr<zip, ZipCloser> archive, const platform::ReadOnlyFile* file,
              std::vector<bool> nul_names, std::vector<std::uint64_t> local_offsets)
        : m_zip(std::move(archive)), m_file(file), m_count(nul_names.size()),
          m_nul_names(std::move(nul_names)), m_local_offsets(std::move(local_offsets)) {}

    std::unique_ptr<zip, ZipCloser> m_zip;
    // The archive file, owned by libzip's source for as long as m_zip lives.
    const platform::ReadOnlyFile* m_file;
    std::uint64_t m_count = 0;
    std::vector<bool> m_nul_names;
    std::vector<std::uint64_t> m_local_offsets;
};

// The reader's text when the archive is damaged; used as the prefix of its damage errors.
inline constexpr const char* damaged_archive_text = "архив повреждён";
// The reader's text for an encrypted entry.
inline constexpr const char* encrypted_archive_text = "архив зашифрован";
// The reader's text for an entry compressed otherwise than stored or DEFLATE.
inline constexpr const char* unsupported_method_text = "архив сжат неподдерживаемым способом";

} // namespace tolvek
