/*
 * Encodes a picture as a PNG in memory and writes it out in one go. The pixels become
 * filter-prefixed rows, zlib packs them, and put_chunk frames the header, the packed data and the
 * end mark. An unusable picture or a failed compression returns before the target file is touched.
 */
#include "png_file.h"

#include <zlib.h>

#include <cstdint>
#include <fstream>
#include <string>

namespace tolvek::test {

namespace {

// Appends the highest byte first, the order PNG uses for integers: 900 becomes 00 00 03 84.
void put_u32(std::string& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<char>((value >> shift) & 0xff));
}

// One chunk: its length, its type and data, and the CRC-32 of the type and data.
void put_chunk(std::string& out, const char* type, const std::string& data) {
    // The length counts the data alone, while the checksum below also covers the four type bytes.
    put_u32(out, static_cast<std::uint32_t>(data.size()));
    const std::string body = std::string(type, 4) + data;
    out += body;
    put_u32(out, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()),
                                                  static_cast<uInt>(body.size()))));
}

} // namespace

bool write_png(const std::filesystem::path& path, const Picture& picture) {
    if (picture.width <= 0 || picture.height <= 0 ||
        picture.pixels.size() != static_cast<std::size_t>(picture.width * picture.height))
        return false;
    // Each row starts with its filter type, 0: the bytes as they stand.
    std::string rows;
    // A picture 2 wide and 2 high takes 2 * (1 + 3 * 2) = 14 bytes.
    rows.reserve(static_cast<std::size_t>(picture.height) *
                 (1 + 3 * static_cast<std::size_t>(picture.width)));
    for (int y = 0; y < picture.height; ++y) {
        rows.push_back('\0');
        for (int x = 0; x < picture.width; ++x) {
            const Pixel& p = picture.at(x, y);
            rows.push_back(static_cast<char>(p.red));
            rows.push_back(static_cast<char>(p.green));
            rows.push_back(static_cast<char>(p.blue));
        }
    }
    // Starts as the worst-case size, which compress2 needs as room, and is overwritten with the
    // real one; the resize then cuts off the unused tail.
    uLongf packed_size = compressBound(static_cast<uLong>(rows.size()));
    std::string packed(packed_size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packed_size,
                  reinterpret_cast<const Bytef*>(rows.data()), static_cast<uLong>(rows.size()),
                  Z_BEST_SPEED) != Z_OK)
        return false;
    packed.resize(packed_size);

    std::string header;
    put_u32(header, static_cast<std::uint32_t>(picture.width));
    put_u32(header, static_cast<std::uint32_t>(picture.height));
    // The explicit length keeps the zero bytes, at which a plain literal would end.
    header += std::string("\x08\x02\x00\x00\x00",
                          5); // 8 bits, RGB, deflate, no filter, no interlace
    std::string file = "\x89PNG\r\n\x1a\n";
    put_chunk(file, "IHDR", header);
    put_chunk(file, "IDAT", packed);
    put_chunk(file, "IEND", "");

    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(file.data(), static_cast<std::streamsize>(file.size()));
    // A failed open or write leaves the stream in a failed state, so this one result covers both,
    // and flushing brings out errors of buffered data.
    return static_cast<bool>(out.flush());
}

} // namespace tolvek::test
