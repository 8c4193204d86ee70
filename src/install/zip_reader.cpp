#include "install/zip_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <zip.h>

#include "platform/platform.h"

namespace tolvek {

namespace {

// libzip's failure as the project's error: the system's own when the reader hit one, the reader's
// text otherwise.
Error zip_failure(zip_error_t* error) {
    const int code = zip_error_code_zip(error);
    if (zip_error_system_type(error) == ZIP_ET_SYS && zip_error_code_system(error) != 0)
        return system_error(zip_error_code_system(error));
    switch (code) {
    case ZIP_ER_NOENT:
        return system_error(ENOENT);
    case ZIP_ER_NOPASSWD:
    case ZIP_ER_WRONGPASSWD:
    case ZIP_ER_ENCRNOTSUPP:
        return Error{ErrorKind::text, encrypted_archive_text, 0};
    case ZIP_ER_COMPNOTSUPP:
        return Error{ErrorKind::text, unsupported_method_text, 0};
    default:
        return Error{ErrorKind::text,
                     std::string(damaged_archive_text) + ": " + zip_error_strerror(error), 0};
    }
}

Error zip_failure_code(int code) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    Error out = zip_failure(&error);
    zip_error_fini(&error);
    return out;
}

// The archive file as libzip's source, read ahead in large blocks: libzip asks for a few bytes or
// one chunk at a time and seeks before every entry, which would otherwise cost a system call each.
struct ArchiveSource {
    static constexpr std::size_t block_size = 256 * 1024;

    explicit ArchiveSource(platform::ReadOnlyFile opened) : file(std::move(opened)) {
        zip_error_init(&error);
    }
    ~ArchiveSource() { zip_error_fini(&error); }

    platform::ReadOnlyFile file;
    zip_error_t error;
    std::uint64_t position = 0;
    std::vector<char> block = std::vector<char>(block_size);
    std::uint64_t block_start = 0;
    std::size_t block_length = 0;

    zip_int64_t fail_with(const Error& failure) {
        zip_error_set(&error, ZIP_ER_READ, failure.code != 0 ? failure.code : EIO);
        return -1;
    }

    zip_int64_t read(char* out, std::uint64_t length) {
        std::uint64_t copied = 0;
        while (copied < length && position < file.size()) {
            if (position < block_start || position >= block_start + block_length) {
                auto got = file.read_at(position, block.data(), block.size());
                if (!got)
                    return fail_with(got.error());
                block_start = position;
                block_length = *got;
                if (block_length == 0)
                    break;
            }
            const std::uint64_t offset = position - block_start;
            const std::uint64_t n = std::min<std::uint64_t>(length - copied, block_length - offset);
            std::memcpy(out + copied, block.data() + offset, n);
            copied += n;
            position += n;
        }
        return static_cast<zip_int64_t>(copied);
    }
};

zip_int64_t archive_source_callback(void* state, void* data, zip_uint64_t length,
                                    zip_source_cmd_t command) {
    auto* source = static_cast<ArchiveSource*>(state);
    switch (command) {
    case ZIP_SOURCE_OPEN:
        source->position = 0;
        return 0;
    case ZIP_SOURCE_READ:
        return source->read(static_cast<char*>(data), length);
    case ZIP_SOURCE_CLOSE:
        return 0;
    case ZIP_SOURCE_SEEK: {
        const zip_int64_t target = zip_source_seek_compute_offset(
            source->position, source->file.size(), data, length, &source->error);
        if (target < 0)
            return -1;
        source->position = static_cast<std::uint64_t>(target);
        return 0;
    }
    case ZIP_SOURCE_TELL:
        return static_cast<zip_int64_t>(source->position);
    case ZIP_SOURCE_STAT: {
        auto* st = static_cast<zip_stat_t*>(data);
        zip_stat_init(st);
        st->size = source->file.size();
        st->comp_size = source->file.size();
        st->comp_method = ZIP_CM_STORE;
        st->encryption_method = ZIP_EM_NONE;
        st->valid = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD |
                    ZIP_STAT_ENCRYPTION_METHOD;
        return sizeof(*st);
    }
    case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&source->error, data, length);
    case ZIP_SOURCE_FREE:
        delete source;
        return 0;
    case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                              ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL, ZIP_SOURCE_STAT,
                                              ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    default:
        zip_error_set(&source->error, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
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

Result<std::string> read_bytes(const platform::ReadOnlyFile& file, std::uint64_t offset,
                               std::size_t length) {
    std::string out(length, '\0');
    const std::size_t got = TRY(file.read_at(offset, out.data(), length));
    out.resize(got);
    return out;
}

// Exactly `length` bytes at `offset` into `out`; false when the file ends before.
Result<bool> read_exact(const platform::ReadOnlyFile& file, std::uint64_t offset,
                        unsigned char* out, std::size_t length) {
    const std::size_t got = TRY(file.read_at(offset, reinterpret_cast<char*>(out), length));
    return got == length;
}

// One entry of the central directory as written: its raw name and where its local header lies.
struct RawEntry {
    std::string name;
    std::uint64_t local_offset = 0;
    std::uint32_t crc = 0;
    std::uint32_t comp_size = 0; // 0xffffffff: in the ZIP64 field
    std::uint32_t size = 0;      // 0xffffffff: in the ZIP64 field
};

// The local header's offset of a directory entry at `h` (46 bytes, then name and extra field),
// from its ZIP64 extra field when the 32-bit field is full; nothing when that field is missing.
std::optional<std::uint64_t> local_offset_of(const unsigned char* h) {
    const std::uint64_t offset = le32(h + 42);
    if (offset != 0xffffffff)
        return offset;
    const std::size_t name_length = le16(h + 28);
    const unsigned char* extra = h + 46 + name_length;
    const std::size_t extra_length = le16(h + 30);
    std::size_t at = 0;
    while (extra_length - at >= 4) {
        const std::size_t id = le16(extra + at);
        const std::size_t length = le16(extra + at + 2);
        if (extra_length - at - 4 < length)
            return std::nullopt;
        if (id == 0x0001) {
            // The ZIP64 values that stand in for full fields, in this order.
            std::size_t skip = 0;
            if (le32(h + 24) == 0xffffffff)
                skip += 8;
            if (le32(h + 20) == 0xffffffff)
                skip += 8;
            if (length < skip + 8)
                return std::nullopt;
            return le64(extra + at + 4 + skip);
        }
        at += 4 + length;
    }
    return std::nullopt;
}

// The entries of the central directory that ends at `end_record`, or nothing when that is no
// directory of `count` entries. The directory is read whole, as libzip reads it.
Result<std::optional<std::vector<RawEntry>>> raw_entries_at(const platform::ReadOnlyFile& file,
                                                             std::uint64_t end_record,
                                                             std::uint64_t count) {
    unsigned char e[22];
    if (!TRY(read_exact(file, end_record, e, sizeof e)))
        return std::nullopt;
    std::uint64_t offset = le32(e + 16);
    std::uint64_t size = le32(e + 12);
    if (end_record >= 20 && (le16(e + 10) == 0xffff || size == 0xffffffff || offset == 0xffffffff)) {
        // A ZIP64 archive keeps the directory's place in its own end record, found by a locator.
        unsigned char l[20];
        if (TRY(read_exact(file, end_record - 20, l, sizeof l)) && le32(l) == 0x07064b50) {
            unsigned char z[56];
            if (!TRY(read_exact(file, le64(l + 8), z, sizeof z)) || le32(z) != 0x06064b50)
                return std::nullopt;
            size = le64(z + 40);
            offset = le64(z + 48);
        }
    }
    if (offset > file.size() || size > file.size() - offset)
        return std::nullopt;
    const std::string directory = TRY(read_bytes(file, offset, static_cast<std::size_t>(size)));
    const auto* d = reinterpret_cast<const unsigned char*>(directory.data());
    std::vector<RawEntry> entries;
    std::size_t at = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
        if (directory.size() - at < 46 || le32(d + at) != 0x02014b50)
            return std::nullopt;
        const std::size_t name_length = le16(d + at + 28);
        const std::size_t whole = 46 + name_length + le16(d + at + 30) + le16(d + at + 32);
        if (directory.size() - at < whole)
            return std::nullopt;
        const auto local_offset = local_offset_of(d + at);
        if (!local_offset)
            return std::nullopt;
        entries.push_back(RawEntry{directory.substr(at + 46, name_length), *local_offset,
                                   le32(d + at + 16), le32(d + at + 20), le32(d + at + 24)});
        at += whole;
    }
    return entries;
}

// Whether libzip read the same entry: same CRC-32 and sizes. Names are not compared, since libzip
// may take an entry's name from its Unicode extra field.
bool same_entry(zip_t* archive, std::uint64_t index, const RawEntry& raw) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(archive, index, ZIP_FL_UNCHANGED, &st) != 0)
        return false;
    return (st.valid & ZIP_STAT_CRC) && st.crc == raw.crc && (st.valid & ZIP_STAT_COMP_SIZE) &&
           (raw.comp_size == 0xffffffff || st.comp_size == raw.comp_size) &&
           (st.valid & ZIP_STAT_SIZE) && (raw.size == 0xffffffff || st.size == raw.size);
}

// The central directory read a second time, beside libzip: libzip hands names out as C strings
// with each NUL turned into a space, and reads no local header's signature. The directory is
// found as libzip finds it: every end record in the file's last 64 KiB is tried until one
// describes the entries libzip read.
Result<std::vector<RawEntry>> read_raw_entries(const platform::ReadOnlyFile& file, zip_t* archive,
                                               std::uint64_t count) {
    const std::uint64_t tail_length = std::min<std::uint64_t>(file.size(), 65535 + 22);
    const std::uint64_t tail_start = file.size() - tail_length;
    const std::string tail = TRY(read_bytes(file, tail_start, tail_length));
    for (std::size_t at = tail.size() < 22 ? std::string::npos : tail.size() - 22;
         at != std::string::npos; at = at == 0 ? std::string::npos : at - 1) {
        if (tail.compare(at, 4, "PK\x05\x06") != 0)
            continue;
        auto names = TRY(raw_entries_at(file, tail_start + at, count));
        if (!names)
            continue;
        bool same = true;
        for (std::uint64_t i = 0; i < count && same; ++i)
            same = same_entry(archive, i, (*names)[i]);
        if (!same)
            continue;
        return std::move(*names);
    }
    // Two readers that disagree on the directory: take neither's word.
    return tl::unexpected(zip_failure_code(ZIP_ER_INCONS));
}

} // namespace

void ZipCloser::operator()(zip* archive) const {
    zip_discard(archive);
}

void ZipFileCloser::operator()(zip_file* file) const {
    zip_fclose(file);
}

Result<std::size_t> ZipEntryReader::read(char* buffer, std::size_t capacity) {
    const zip_int64_t n = zip_fread(m_file.get(), buffer, capacity);
    if (n < 0)
        return tl::unexpected(zip_failure(zip_file_get_error(m_file.get())));
    m_read += static_cast<std::uint64_t>(n);
    // A stream that runs past its declared size would only be refused at its end; stop it at once
    // so that a lying directory cannot fill the disk.
    if (m_read > m_size)
        return tl::unexpected(zip_failure_code(ZIP_ER_INCONS));
    return static_cast<std::size_t>(n);
}

Result<ZipReader> ZipReader::open(const std::filesystem::path& archive) {
    // A FIFO or device would block or never end; only a regular file is an archive.
    auto file = TRY(platform::open_regular_file(archive));
    // libzip reads an empty file as an empty archive; it is no ZIP file.
    if (file.size() == 0)
        return tl::unexpected(zip_failure_code(ZIP_ER_NOZIP));
    zip_error_t error;
    zip_error_init(&error);
    auto* state = new ArchiveSource(std::move(file));
    zip_source_t* source = zip_source_function_create(archive_source_callback, state, &error);
    if (source == nullptr) {
        delete state;
        Error failure = zip_failure(&error);
        zip_error_fini(&error);
        return tl::unexpected(std::move(failure));
    }
    zip_t* handle = zip_open_from_source(source, ZIP_RDONLY, &error);
    if (handle == nullptr) {
        zip_source_free(source);
        Error failure = zip_failure(&error);
        zip_error_fini(&error);
        return tl::unexpected(std::move(failure));
    }
    zip_error_fini(&error);
    std::unique_ptr<zip, ZipCloser> owned(handle);
    const zip_int64_t count = zip_get_num_entries(handle, 0);
    if (count < 0)
        return tl::unexpected(zip_failure(zip_get_error(handle)));
    const auto raw = TRY(read_raw_entries(state->file, handle, static_cast<std::uint64_t>(count)));
    std::vector<bool> nul_names(raw.size());
    std::vector<std::uint64_t> local_offsets(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        nul_names[i] = raw[i].name.find('\0') != std::string::npos;
        local_offsets[i] = raw[i].local_offset;
    }
    return ZipReader(std::move(owned), &state->file, std::move(nul_names), std::move(local_offsets));
}

Result<ZipEntryInfo> ZipReader::entry_info(std::uint64_t index) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(m_zip.get(), index, ZIP_FL_ENC_RAW, &st) != 0)
        return tl::unexpected(zip_failure(zip_get_error(m_zip.get())));
    if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE)
        return tl::unexpected(Error{ErrorKind::text, encrypted_archive_text, 0});
    if (!(st.valid & ZIP_STAT_COMP_METHOD) ||
        (st.comp_method != ZIP_CM_STORE && st.comp_method != ZIP_CM_DEFLATE))
        return tl::unexpected(Error{ErrorKind::text, unsupported_method_text, 0});
    if (!(st.valid & ZIP_STAT_NAME) || !(st.valid & ZIP_STAT_SIZE))
        return tl::unexpected(zip_failure_code(ZIP_ER_INCONS));

    ZipEntryInfo info;
    info.name = st.name;
    info.name_has_nul = m_nul_names[index];
    info.size = st.size;
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(m_zip.get(), index, 0, &opsys, &attributes) == 0 &&
        opsys == ZIP_OPSYS_UNIX && (attributes >> 16) != 0)
        info.unix_mode = attributes >> 16;
    return info;
}

Result<ZipEntryReader> ZipReader::open_entry(std::uint64_t index) {
    unsigned char signature[4];
    if (!TRY(read_exact(*m_file, m_local_offsets[index], signature, sizeof signature)) ||
        le32(signature) != 0x04034b50)
        return tl::unexpected(zip_failure_code(ZIP_ER_NOZIP));
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(m_zip.get(), index, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE))
        return tl::unexpected(zip_failure(zip_get_error(m_zip.get())));
    zip_file_t* file = zip_fopen_index(m_zip.get(), index, 0);
    if (file == nullptr)
        return tl::unexpected(zip_failure(zip_get_error(m_zip.get())));
    return ZipEntryReader(std::unique_ptr<zip_file, ZipFileCloser>(file), st.size);
}

} // namespace tolvek
