/*
 * Builds a ZIP archive in memory and can write it to disk. One pass over the entries fills two
 * buffers: local headers with their data go straight to the output, while directory records gather
 * in a second string that is appended behind the last entry, followed by the end record. Values an
 * entry overrides win over those computed from its data, so the directory can contradict the bytes
 * it describes.
 */
#include "support/zip_bytes.h"

#include <stdexcept>

#include <zlib.h>

#include "support/temp_dir.h"

namespace tolvek::test {

namespace {

// Low byte first, the order of all ZIP header fields: 0x0314 is written as 14 03. Bits above the
// sixteenth are dropped.
void put16(std::string& out, std::uint32_t value) {
    out.push_back(static_cast<char>(value & 0xff));
    out.push_back(static_cast<char>((value >> 8) & 0xff));
}

void put32(std::string& out, std::uint32_t value) {
    put16(out, value & 0xffff);
    put16(out, value >> 16);
}

std::string raw_deflate(const std::string& data) {
    z_stream stream{};
    // Negative window bits give a bare DEFLATE stream without zlib header and checksum, which is
    // what a ZIP entry holds.
    if (deflateInit2(&stream, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    // Room for the worst case, so that one call with Z_FINISH can complete the stream; the surplus
    // is cut off below.
    std::string out(deflateBound(&stream, data.size()) + 16, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    if (deflate(&stream, Z_FINISH) != Z_STREAM_END)
        throw std::runtime_error("deflate");
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

} // namespace

std::string zip_bytes(const std::vector<ZipBytesEntry>& entries) {
    std::string out;
    std::string central;
    std::vector<std::uint32_t> offsets;
    for (const auto& entry : entries) {
        const std::string stored = entry.method == 8 ? raw_deflate(entry.data) : entry.data;
        const auto true_crc = static_cast<std::uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(entry.data.data()),
                  static_cast<uInt>(entry.data.size())));
        const std::uint32_t crc = entry.crc.value_or(true_crc);
        const std::uint32_t flags = entry.encrypted ? 1 : 0;
        // at() throws unless `data_of` names an earlier entry. A sharing entry records its offset
        // too, which keeps `offsets` indexed like `entries`.
        const auto offset = entry.data_of ? offsets.at(*entry.data_of)
                                          : static_cast<std::uint32_t>(out.size());
        offsets.push_back(offset);

        if (!entry.data_of) {
            put32(out, 0x04034b50);
            put16(out, 20);
            put16(out, flags);
            put16(out, entry.method);
            put16(out, 0);
            put16(out, 0x21);
            put32(out, crc);
            // The local header states the real sizes even where the directory is told to claim
            // others.
            put32(out, static_cast<std::uint32_t>(stored.size()));
            put32(out, static_cast<std::uint32_t>(entry.data.size()));
            put16(out, static_cast<std::uint32_t>(entry.name.size()));
            put16(out, 0);
            out += entry.name;
            out += stored;
        }

        put32(central, 0x02014b50);
        // The high byte 3 names Unix as the host, which makes the mode in the upper half of the
        // external attributes meaningful.
        put16(central, entry.unix_mode ? 0x0314 : 0x0014);
        put16(central, 20);
        put16(central, flags);
        put16(central, entry.method);
        put16(central, 0);
        put16(central, 0x21);
        put32(central, crc);
        put32(central, entry.central_comp_size.value_or(static_cast<std::uint32_t>(stored.size())));
        put32(central, entry.central_size.value_or(static_cast<std::uint32_t>(entry.data.size())));
        put16(central, static_cast<std::uint32_t>(entry.name.size()));
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        put32(central, entry.unix_mode ? *entry.unix_mode << 16 : 0);
        put32(central, offset);
        central += entry.name;
    }
    const auto central_offset = static_cast<std::uint32_t>(out.size());
    out += central;
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, static_cast<std::uint32_t>(entries.size()));
    put16(out, static_cast<std::uint32_t>(entries.size()));
    put32(out, static_cast<std::uint32_t>(central.size()));
    put32(out, central_offset);
    put16(out, 0);
    return out;
}

void write_zip(const std::filesystem::path& path, const std::vector<ZipBytesEntry>& entries) {
    write_text(path, zip_bytes(entries));
}

} // namespace tolvek::test
