#pragma once

// ZIP files written byte by byte, so that tests can make the malformed ones no archiver writes:
// names with NUL, wrong CRCs, directories that lie about sizes, unknown methods, encryption flags.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tolvek::test {

struct ZipBytesEntry {
    std::string name; // may hold any byte, NUL included
    std::string data; // the decompressed bytes
    // 0 stored, 8 DEFLATE (compressed here); any other method stores `data` under that number.
    std::uint16_t method = 0;
    // st_mode recorded by a Unix archiver (file type and permission bits); none: made on DOS.
    std::optional<std::uint32_t> unix_mode;
    bool encrypted = false;                         // sets the traditional-encryption flag only
    std::optional<std::uint32_t> crc;               // replaces the true CRC-32 in both headers
    std::optional<std::uint32_t> central_size;      // decompressed size the directory claims
    std::optional<std::uint32_t> central_comp_size; // compressed size the directory claims
    // The index of an earlier entry whose local header and data this entry's directory record
    // names: the entry writes no bytes of its own, so the two share their data.
    std::optional<std::size_t> data_of;
};

// The whole archive: local headers with their data, the central directory, its end record.
std::string zip_bytes(const std::vector<ZipBytesEntry>& entries);

// Writes zip_bytes(entries) to `path`.
void write_zip(const std::filesystem::path& path, const std::vector<ZipBytesEntry>& entries);

} // namespace tolvek::test
