#pragma once

// ZIP files read by the program itself: the central directory read once into a compact table that
// any number of threads share, and each entry's decompressed bytes streamed with its size and
// CRC-32 checked at its end.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "platform/platform.h"

namespace tolvek {

// What the central directory says of one entry.
struct ZipEntryInfo {
    // The name as the archive holds it (its Unicode path field when that matches): raw bytes, a
    // NUL byte included.
    std::string name;
    // The name holds a NUL byte.
    bool name_has_nul = false;
    // The decompressed size the archive declares; reading yields exactly this many bytes or fails.
    std::uint64_t size = 0;
    // The permission and type bits (st_mode) recorded by a Unix archiver; nothing otherwise.
    std::optional<std::uint32_t> unix_mode;
};

// One entry of a central directory as the reader keeps it: small, since an archive may hold
// hundreds of thousands.
struct ZipDirectoryEntry {
    std::uint64_t local_offset = 0;
    std::uint64_t comp_size = 0;
    std::uint64_t size = 0;
    // Where the next entry's local header or the central directory begins: this entry's bytes
    // must end before it.
    std::uint64_t limit = 0;
    std::uint64_t name_offset = 0; // in the reader's block of names
    std::uint32_t crc = 0;
    std::uint32_t external_attributes = 0;
    std::uint16_t name_length = 0;
    std::uint16_t method = 0;
    std::uint16_t flags = 0;
    std::uint8_t made_by = 0; // the system of the archiver (3: Unix)
    bool name_has_nul = false;
};

// An archive's central directory, read once. Everything but open() only reads it, so one reader
// may serve several threads at once, each reading entries through its own ZipEntryReader.
class ZipReader {
public:
    // Opens a regular file as a ZIP archive and reads its central directory. Fails with the
    // system error when it cannot be opened or read or is no regular file, and with a text error
    // when it is no ZIP archive, its directory is damaged, or two entries claim the same bytes
    // of the file (an archive whose entries share their data).
    static Result<ZipReader> open(const std::filesystem::path& archive);

    std::uint64_t entry_count() const { return m_entries.size(); }

    // Entry `index` (0-based, central-directory order). Fails with a text error for an entry that
    // is encrypted or uses a compression method other than stored or DEFLATE.
    Result<ZipEntryInfo> entry_info(std::uint64_t index) const;

private:
    friend class ZipEntryReader;

    ZipReader(std::shared_ptr<const platform::ReadOnlyFile> file,
              std::vector<ZipDirectoryEntry> entries, std::string names)
        : m_file(std::move(file)), m_entries(std::move(entries)), m_names(std::move(names)) {}

    std::shared_ptr<const platform::ReadOnlyFile> m_file;
    std::vector<ZipDirectoryEntry> m_entries;
    // Every entry's name, one after another.
    std::string m_names;
};

// Reads entries of one archive, one at a time, on one thread. Each thread that reads the same
// ZipReader uses a reader of its own; its buffers serve entry after entry.
class ZipEntryReader {
public:
    explicit ZipEntryReader(const ZipReader& archive);
    ZipEntryReader(const ZipEntryReader&) = delete;
    ZipEntryReader& operator=(const ZipEntryReader&) = delete;
    ~ZipEntryReader();

    // Starts entry `index`. Fails with a text error when its local header is damaged, when its
    // data would run into the next entry's, when a stored entry's two sizes differ, or for an
    // entry entry_info() refuses; with the system error when the archive cannot be read.
    Result<void> open(std::uint64_t index);

    // Up to `capacity` decompressed bytes of the open entry into `buffer`; 0 at the end of the
    // entry, which is only reached once its size and CRC-32 matched. Fails with a text error
    // (damaged data, CRC mismatch, fewer or more bytes than declared, the first byte too many
    // refused before it is handed out) or the system error of reading the archive.
    Result<std::size_t> read(char* buffer, std::size_t capacity);

private:
    Result<std::size_t> read_stored(char* buffer, std::size_t capacity);
    Result<std::size_t> read_deflated(char* buffer, std::size_t capacity);
    Result<std::size_t> finish(std::size_t produced);

    struct Inflater;

    const ZipReader& m_archive;
    std::vector<char> m_input;
    // The unread part of m_input.
    std::size_t m_input_start = 0;
    std::size_t m_input_end = 0;
    // The entry's compressed bytes not yet in m_input.
    std::uint64_t m_position = 0;
    std::uint64_t m_end = 0;
    std::uint64_t m_size = 0;
    std::uint64_t m_produced = 0;
    std::uint32_t m_expected_crc = 0;
    std::uint32_t m_crc = 0;
    bool m_deflated = false;
    bool m_open = false;
    bool m_ended = false;
    std::unique_ptr<Inflater> m_inflater;
};

// The reader's text when the archive is damaged; used as the prefix of its damage errors.
inline constexpr const char* damaged_archive_text = "архив повреждён";
// The reader's text for an encrypted entry.
inline constexpr const char* encrypted_archive_text = "архив зашифрован";
// The reader's text for an entry compressed otherwise than stored or DEFLATE.
inline constexpr const char* unsupported_method_text = "архив сжат неподдерживаемым способом";

// What follows damaged_archive_text and ": " in the damage errors.
namespace zip_damage {
// No end record that describes a central directory, or an entry without its local header.
inline constexpr std::string_view not_zip = "Not a zip archive";
// An entry's decompressed bytes differ from its CRC-32.
inline constexpr std::string_view crc = "CRC error";
// An entry's data gives more or fewer bytes than the directory declares.
inline constexpr std::string_view size = "Entry size does not match its data";
// Two entries claim the same bytes of the file, or an entry runs into the central directory.
inline constexpr std::string_view overlap = "Entries overlap";
// A DEFLATE stream that is broken or ends before its end.
inline constexpr std::string_view deflate = "Compressed data invalid";
// The directory spans several files.
inline constexpr std::string_view multi_disk = "Multi-disk zip archives not supported";
} // namespace zip_damage

} // namespace tolvek
