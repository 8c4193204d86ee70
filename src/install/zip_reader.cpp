#include "install/zip_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <numeric>

#include <zlib.h>

#include "core/utf8.h"

namespace tolvek {

namespace {

constexpr std::uint32_t local_signature = 0x04034b50;
constexpr std::uint32_t central_signature = 0x02014b50;
constexpr std::uint32_t end_signature = 0x06054b50;
constexpr std::uint32_t zip64_end_signature = 0x06064b50;
constexpr std::uint32_t zip64_locator_signature = 0x07064b50;
constexpr std::size_t local_header_size = 30;
constexpr std::size_t central_header_size = 46;
constexpr std::size_t end_record_size = 22;
constexpr std::size_t zip64_end_size = 56;
constexpr std::size_t zip64_locator_size = 20;
constexpr std::uint16_t extra_zip64 = 0x0001;
constexpr std::uint16_t extra_unicode_path = 0x7075;
constexpr std::uint16_t method_stored = 0;
constexpr std::uint16_t method_deflate = 8;
constexpr std::uint16_t method_aes = 99;
constexpr std::uint16_t flag_encrypted = 0x0001;
constexpr std::uint16_t flag_strong_encryption = 0x0040;
constexpr std::uint8_t made_by_unix = 3;
// How much of an entry one read of the archive takes: its local header and, for most entries of
// a pack, all of its data at once.
constexpr std::size_t input_block = 64 * 1024;
// The directory is read in blocks of this size, never whole.
constexpr std::size_t directory_block = 256 * 1024;

bool is_valid_utf8(std::string_view text) {
    return each_code_point(text, [](char32_t, std::string_view, bool valid) { return valid; });
}

Error damaged(std::string_view detail) {
    return Error{ErrorKind::text, std::string(damaged_archive_text) + ": " + std::string(detail),
                 0};
}

std::uint32_t le16(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8;
}
std::uint32_t le32(const unsigned char* p) {
    return le16(p) | le16(p + 2) << 16;
}
std::uint64_t le64(const unsigned char* p) {
    return static_cast<std::uint64_t>(le32(p)) | static_cast<std::uint64_t>(le32(p + 4)) << 32;
}

// Exactly `length` bytes at `offset` into `out`; false when the file ends before.
Result<bool> read_exact(const platform::ReadOnlyFile& file, std::uint64_t offset,
                        unsigned char* out, std::size_t length) {
    if (offset > file.size() || length > file.size() - offset)
        return false;
    const std::size_t got = TRY(file.read_at(offset, reinterpret_cast<char*>(out), length));
    return got == length;
}

// The central directory, read front to back through one block of memory.
class DirectoryStream {
public:
    DirectoryStream(const platform::ReadOnlyFile& file, std::uint64_t start, std::uint64_t length)
        : m_file(file), m_position(start), m_end(start + length) {}

    // Whether `n` more bytes lie in the directory; when they do, bytes() points at them.
    Result<bool> need(std::size_t n) {
        if (m_length - m_start >= n)
            return true;
        if (n - (m_length - m_start) > m_end - m_position)
            return false;
        // Keep what is left, then fill the block from the file.
        std::memmove(m_block.data(), m_block.data() + m_start, m_length - m_start);
        m_length -= m_start;
        m_start = 0;
        if (m_block.size() < n)
            m_block.resize(n);
        const std::size_t room = m_block.size() - m_length;
        const std::size_t wanted = static_cast<std::size_t>(
            std::min<std::uint64_t>(room, m_end - m_position));
        const std::size_t got = TRY(m_file.read_at(m_position, m_block.data() + m_length, wanted));
        m_position += got;
        m_length += got;
        return m_length >= n;
    }

    const unsigned char* bytes() const {
        return reinterpret_cast<const unsigned char*>(m_block.data()) + m_start;
    }
    void skip(std::size_t n) { m_start += n; }

private:
    const platform::ReadOnlyFile& m_file;
    std::uint64_t m_position;
    std::uint64_t m_end;
    std::vector<char> m_block = std::vector<char>(directory_block);
    std::size_t m_start = 0;
    std::size_t m_length = 0;
};

// Where an end record says the central directory lies.
struct DirectoryPlace {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    std::uint64_t count = 0;
    // The directory must end here: at the end record, or at the ZIP64 end record.
    std::uint64_t bound = 0;
};

// The directory an end record at `at` describes; nothing when the record describes none (so
// that the search goes on to an earlier candidate).
Result<std::optional<DirectoryPlace>> directory_place(const platform::ReadOnlyFile& file,
                                                      std::uint64_t at) {
    unsigned char e[end_record_size];
    if (!TRY(read_exact(file, at, e, sizeof e)) || le32(e) != end_signature)
        return std::nullopt;
    if (at + end_record_size + le16(e + 20) > file.size())
        return std::nullopt; // its comment would run past the file's end
    DirectoryPlace place{le32(e + 16), le32(e + 12), le16(e + 10), at};
    std::uint64_t disk = le16(e + 4);
    std::uint64_t directory_disk = le16(e + 6);
    std::uint64_t on_this_disk = le16(e + 8);
    const bool full = place.count == 0xffff || place.size == 0xffffffff ||
                      place.offset == 0xffffffff || on_this_disk == 0xffff;
    unsigned char l[zip64_locator_size];
    if (full && at >= zip64_locator_size &&
        TRY(read_exact(file, at - zip64_locator_size, l, sizeof l)) &&
        le32(l) == zip64_locator_signature) {
        // A ZIP64 archive keeps the directory's place in its own end record, found by a locator.
        const std::uint64_t record = le64(l + 8);
        unsigned char z[zip64_end_size];
        if (record > at - zip64_locator_size || !TRY(read_exact(file, record, z, sizeof z)) ||
            le32(z) != zip64_end_signature)
            return std::nullopt;
        disk = le32(z + 16);
        directory_disk = le32(z + 20);
        on_this_disk = le64(z + 24);
        place = DirectoryPlace{le64(z + 48), le64(z + 40), le64(z + 32), record};
    }
    if (place.offset > place.bound || place.size > place.bound - place.offset)
        return std::nullopt;
    // Every entry takes at least its fixed header.
    if (place.count > place.size / central_header_size)
        return std::nullopt;
    if (disk != 0 || directory_disk != 0 || on_this_disk != place.count)
        return tl::unexpected(damaged(zip_damage::multi_disk));
    return place;
}

// The values of a ZIP64 extra field that stand in for full 32-bit fields, in their order.
struct Zip64Fields {
    bool size = false;
    bool comp_size = false;
    bool offset = false;
};

// Reads one entry's extra fields: its ZIP64 values into the entry, and the name of its Unicode
// path field when that field belongs to this very name. False when a full field has no ZIP64
// value or the fields are cut short.
bool read_extra(const unsigned char* extra, std::size_t length, const Zip64Fields& full,
                std::string_view raw_name, std::uint64_t& size, std::uint64_t& comp_size,
                std::uint64_t& offset, std::optional<std::string>& unicode_name) {
    bool zip64_seen = false;
    std::size_t at = 0;
    while (length - at >= 4) {
        const std::uint32_t id = le16(extra + at);
        const std::size_t field_length = le16(extra + at + 2);
        if (length - at - 4 < field_length)
            return false;
        const unsigned char* field = extra + at + 4;
        if (id == extra_zip64 && !zip64_seen) {
            zip64_seen = true;
            std::size_t used = 0;
            for (auto [wanted, value] :
                 {std::pair{full.size, &size}, std::pair{full.comp_size, &comp_size},
                  std::pair{full.offset, &offset}}) {
                if (!wanted)
                    continue;
                if (field_length - used < 8)
                    return false;
                *value = le64(field + used);
                used += 8;
            }
        } else if (id == extra_unicode_path && field_length >= 5 && field[0] == 1) {
            // Version 1 names the CRC-32 of the name it stands for: an archiver that renamed the
            // entry without it leaves a field that no longer applies.
            const auto name_crc = static_cast<std::uint32_t>(
                crc32(0, reinterpret_cast<const Bytef*>(raw_name.data()),
                      static_cast<uInt>(raw_name.size())));
            std::string_view name(reinterpret_cast<const char*>(field + 5), field_length - 5);
            if (le32(field + 1) == name_crc && is_valid_utf8(name))
                unicode_name = std::string(name);
        }
        at += 4 + field_length;
    }
    return (!full.size && !full.comp_size && !full.offset) || zip64_seen;
}

// The entries of the directory at `place`, their names appended to `names`; nothing when that
// is no directory of `place.count` entries.
Result<std::optional<std::vector<ZipDirectoryEntry>>> read_directory(
    const platform::ReadOnlyFile& file, const DirectoryPlace& place, std::string& names) {
    DirectoryStream stream(file, place.offset, place.size);
    std::vector<ZipDirectoryEntry> entries;
    entries.reserve(static_cast<std::size_t>(place.count));
    // The names take at most what the directory holds beyond its fixed headers.
    names.reserve(static_cast<std::size_t>(place.size - place.count * central_header_size));
    for (std::uint64_t i = 0; i < place.count; ++i) {
        if (!TRY(stream.need(central_header_size)) || le32(stream.bytes()) != central_signature)
            return std::nullopt;
        const unsigned char* h = stream.bytes();
        const std::size_t name_length = le16(h + 28);
        const std::size_t extra_length = le16(h + 30);
        const std::size_t whole = central_header_size + name_length + extra_length + le16(h + 32);
        if (!TRY(stream.need(whole)))
            return std::nullopt;
        h = stream.bytes();
        ZipDirectoryEntry entry;
        entry.made_by = static_cast<std::uint8_t>(h[5]);
        entry.flags = static_cast<std::uint16_t>(le16(h + 8));
        entry.method = static_cast<std::uint16_t>(le16(h + 10));
        entry.crc = le32(h + 16);
        entry.comp_size = le32(h + 20);
        entry.size = le32(h + 24);
        entry.external_attributes = le32(h + 38);
        entry.local_offset = le32(h + 42);
        const Zip64Fields full{entry.size == 0xffffffff, entry.comp_size == 0xffffffff,
                               entry.local_offset == 0xffffffff};
        const std::string_view raw_name(reinterpret_cast<const char*>(h + central_header_size),
                                        name_length);
        std::optional<std::string> unicode_name;
        if (!read_extra(h + central_header_size + name_length, extra_length, full, raw_name,
                        entry.size, entry.comp_size, entry.local_offset, unicode_name))
            return std::nullopt;
        const std::string_view name = unicode_name ? std::string_view(*unicode_name) : raw_name;
        if (name.size() > 0xffff)
            return std::nullopt;
        entry.name_offset = names.size();
        entry.name_length = static_cast<std::uint16_t>(name.size());
        entry.name_has_nul = raw_name.find('\0') != std::string_view::npos ||
                             name.find('\0') != std::string_view::npos;
        names += name;
        entries.push_back(entry);
        stream.skip(whole);
    }
    return entries;
}

// Gives every entry the place where the next one's local header (or the directory) begins, and
// fails when an entry's header and data, at their smallest, reach beyond it: entries that share
// bytes would let a small file unpack to any size.
Result<void> check_entries_apart(std::vector<ZipDirectoryEntry>& entries,
                                 std::uint64_t directory_offset) {
    std::vector<std::size_t> order(entries.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return entries[a].local_offset < entries[b].local_offset;
    });
    for (std::size_t k = 0; k < order.size(); ++k) {
        ZipDirectoryEntry& entry = entries[order[k]];
        entry.limit = k + 1 < order.size() ? entries[order[k + 1]].local_offset : directory_offset;
        const std::uint64_t least = local_header_size + entry.name_length;
        if (entry.local_offset > entry.limit || entry.limit - entry.local_offset < least ||
            entry.limit - entry.local_offset - least < entry.comp_size)
            return tl::unexpected(damaged(zip_damage::overlap));
    }
    return {};
}

} // namespace

Result<ZipReader> ZipReader::open(const std::filesystem::path& archive) {
    // A FIFO or device would block or never end; only a regular file is an archive.
    auto file = std::make_shared<const platform::ReadOnlyFile>(
        TRY(platform::open_regular_file(archive)));
    // The end record stands in the file's last 64 KiB and 22 bytes (its comment is at most
    // 65,535 bytes long); the last record there that describes a directory is the archive's.
    const std::uint64_t tail_length = std::min<std::uint64_t>(file->size(),
                                                              0xffff + end_record_size);
    const std::uint64_t tail_start = file->size() - tail_length;
    std::string tail(static_cast<std::size_t>(tail_length), '\0');
    tail.resize(TRY(file->read_at(tail_start, tail.data(), tail.size())));
    for (std::size_t at = tail.size() < end_record_size ? std::string::npos
                                                        : tail.size() - end_record_size;
         at != std::string::npos; at = at == 0 ? std::string::npos : at - 1) {
        if (tail.compare(at, 4, "PK\x05\x06") != 0)
            continue;
        const auto place = TRY(directory_place(*file, tail_start + at));
        if (!place)
            continue;
        std::string names;
        auto entries = TRY(read_directory(*file, *place, names));
        if (!entries)
            continue;
        TRY_VOID(check_entries_apart(*entries, place->offset));
        return ZipReader(std::move(file), std::move(*entries), std::move(names));
    }
    return tl::unexpected(damaged(zip_damage::not_zip));
}

namespace {

// Why an entry cannot be read at all: encrypted, or compressed otherwise than stored or DEFLATE.
std::optional<Error> refusal_of(const ZipDirectoryEntry& entry) {
    if ((entry.flags & (flag_encrypted | flag_strong_encryption)) || entry.method == method_aes)
        return Error{ErrorKind::text, encrypted_archive_text, 0};
    if (entry.method != method_stored && entry.method != method_deflate)
        return Error{ErrorKind::text, unsupported_method_text, 0};
    return std::nullopt;
}

} // namespace

Result<ZipEntryInfo> ZipReader::entry_info(std::uint64_t index) const {
    const ZipDirectoryEntry& entry = m_entries[index];
    if (auto refusal = refusal_of(entry))
        return tl::unexpected(std::move(*refusal));
    ZipEntryInfo info;
    info.name = m_names.substr(entry.name_offset, entry.name_length);
    info.name_has_nul = entry.name_has_nul;
    info.size = entry.size;
    if (entry.made_by == made_by_unix && (entry.external_attributes >> 16) != 0)
        info.unix_mode = entry.external_attributes >> 16;
    return info;
}

struct ZipEntryReader::Inflater {
    z_stream stream{};
    bool ready = false;

    ~Inflater() {
        if (ready)
            inflateEnd(&stream);
    }
};

ZipEntryReader::ZipEntryReader(const ZipReader& archive)
    : m_archive(archive), m_input(input_block), m_inflater(std::make_unique<Inflater>()) {}

ZipEntryReader::~ZipEntryReader() = default;

Result<void> ZipEntryReader::open(std::uint64_t index) {
    m_open = false;
    const ZipDirectoryEntry& entry = m_archive.m_entries[index];
    if (auto refusal = refusal_of(entry))
        return tl::unexpected(std::move(*refusal));
    const platform::ReadOnlyFile& file = *m_archive.m_file;
    // The header and as much of the data as one block holds, never beyond the entry's limit.
    const std::size_t wanted = static_cast<std::size_t>(
        std::min<std::uint64_t>(m_input.size(), entry.limit - entry.local_offset));
    const std::size_t got = TRY(file.read_at(entry.local_offset, m_input.data(), wanted));
    const auto* h = reinterpret_cast<const unsigned char*>(m_input.data());
    if (got < local_header_size || le32(h) != local_signature)
        return tl::unexpected(damaged(zip_damage::not_zip));
    const std::uint64_t header = local_header_size + le16(h + 26) + le16(h + 28);
    if (header > entry.limit - entry.local_offset ||
        entry.limit - entry.local_offset - header < entry.comp_size)
        return tl::unexpected(damaged(zip_damage::overlap));
    const std::uint64_t data = entry.local_offset + header;
    // Some archivers write an empty file as a DEFLATE entry without any data at all.
    m_deflated = entry.method == method_deflate && entry.comp_size > 0;
    if (!m_deflated && entry.comp_size != entry.size)
        return tl::unexpected(damaged(zip_damage::size));
    // The data already read, up to the end of the entry's own bytes.
    if (header < got) {
        m_input_start = static_cast<std::size_t>(header);
        m_input_end = static_cast<std::size_t>(
            std::min<std::uint64_t>(got, header + entry.comp_size));
        m_position = entry.local_offset + m_input_end;
    } else {
        m_input_start = m_input_end = 0;
        m_position = data;
    }
    m_end = data + entry.comp_size;
    m_size = entry.size;
    m_produced = 0;
    m_expected_crc = entry.crc;
    m_crc = static_cast<std::uint32_t>(crc32(0, nullptr, 0));
    m_ended = false;
    if (m_deflated) {
        Inflater& inflater = *m_inflater;
        const int status = inflater.ready ? inflateReset(&inflater.stream)
                                          : inflateInit2(&inflater.stream, -MAX_WBITS);
        if (status != Z_OK)
            return tl::unexpected(system_error(ENOMEM));
        inflater.ready = true;
    }
    m_open = true;
    return {};
}

Result<std::size_t> ZipEntryReader::read(char* buffer, std::size_t capacity) {
    if (!m_open || m_ended || capacity == 0)
        return 0;
    auto produced = m_deflated ? read_deflated(buffer, capacity) : read_stored(buffer, capacity);
    if (!produced) {
        m_open = false;
        return produced;
    }
    if (*produced > 0) {
        m_crc = static_cast<std::uint32_t>(
            crc32(m_crc, reinterpret_cast<const Bytef*>(buffer), static_cast<uInt>(*produced)));
    }
    return finish(*produced);
}

// Counts what a read produced and, at the entry's end, checks its size and CRC-32.
Result<std::size_t> ZipEntryReader::finish(std::size_t produced) {
    m_produced += produced;
    if (m_produced > m_size) {
        m_open = false;
        return tl::unexpected(damaged(zip_damage::size));
    }
    if (!m_ended)
        return produced;
    m_open = false;
    if (m_produced != m_size)
        return tl::unexpected(damaged(zip_damage::size));
    if (m_crc != m_expected_crc)
        return tl::unexpected(damaged(zip_damage::crc));
    if (produced == 0)
        return 0;
    // The last bytes go out now; the next read answers the end.
    m_open = true;
    return produced;
}

Result<std::size_t> ZipEntryReader::read_stored(char* buffer, std::size_t capacity) {
    std::size_t n = 0;
    if (m_input_start < m_input_end) {
        n = std::min(capacity, m_input_end - m_input_start);
        std::memcpy(buffer, m_input.data() + m_input_start, n);
        m_input_start += n;
    } else if (m_position < m_end) {
        const std::size_t wanted = static_cast<std::size_t>(
            std::min<std::uint64_t>(capacity, m_end - m_position));
        n = TRY(m_archive.m_file->read_at(m_position, buffer, wanted));
        if (n == 0)
            return tl::unexpected(damaged(zip_damage::not_zip)); // the file shrank under us
        m_position += n;
    }
    if (m_input_start == m_input_end && m_position == m_end)
        m_ended = true;
    return n;
}

Result<std::size_t> ZipEntryReader::read_deflated(char* buffer, std::size_t capacity) {
    z_stream& stream = m_inflater->stream;
    capacity = std::min<std::size_t>(capacity, std::size_t{1} << 30);
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = static_cast<uInt>(capacity);
    while (stream.avail_out > 0) {
        if (m_input_start == m_input_end && m_position < m_end) {
            const std::size_t wanted = static_cast<std::size_t>(
                std::min<std::uint64_t>(m_input.size(), m_end - m_position));
            const std::size_t got = TRY(
                m_archive.m_file->read_at(m_position, m_input.data(), wanted));
            if (got == 0)
                return tl::unexpected(damaged(zip_damage::not_zip)); // the file shrank under us
            m_position += got;
            m_input_start = 0;
            m_input_end = got;
        }
        stream.next_in = reinterpret_cast<Bytef*>(m_input.data() + m_input_start);
        stream.avail_in = static_cast<uInt>(m_input_end - m_input_start);
        const int status = inflate(&stream, Z_NO_FLUSH);
        m_input_start = m_input_end - stream.avail_in;
        if (status == Z_STREAM_END) {
            // Bytes after the end of the stream hold nothing of the entry.
            m_ended = true;
            break;
        }
        if (status == Z_MEM_ERROR)
            return tl::unexpected(system_error(ENOMEM));
        if (status != Z_OK && status != Z_BUF_ERROR)
            return tl::unexpected(damaged(zip_damage::deflate));
        if (m_input_start == m_input_end && m_position == m_end) {
            if (stream.avail_out > 0)
                return tl::unexpected(damaged(zip_damage::deflate)); // the stream ends early
            break;
        }
        // More bytes than declared are refused at the first one.
        if (m_produced + (capacity - stream.avail_out) > m_size)
            break;
    }
    return capacity - stream.avail_out;
}

} // namespace tolvek
