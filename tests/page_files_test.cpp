/*
 * Checks the page files built into the executable: finding one by its key, unpacking it with
 * brotli, and choosing its MIME type and preload links. The lookup returns a pointer into the
 * table, or null, and the packed bytes it leads to go to brotli_decompress, which gives the text
 * or an error. The damaged streams are made here with the brotli encoder.
 */
#include "shell/page_files.h"

#include <brotli/encode.h>

#include <gtest/gtest.h>

namespace tolvek {
namespace {

// The buffer starts at the largest size the encoder can need. size goes in as that room and comes
// out as the length used, which the resize then cuts to. The check is an EXPECT because ASSERT
// cannot be used in a function that returns a value.
std::string compress(const std::string& text) {
    std::string out(BrotliEncoderMaxCompressedSize(text.size()), '\0');
    size_t size = out.size();
    EXPECT_TRUE(BrotliEncoderCompress(9, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
                                      reinterpret_cast<const uint8_t*>(text.data()), &size,
                                      reinterpret_cast<uint8_t*>(out.data())));
    out.resize(size);
    return out;
}

// This is a view and no copy, so the text must outlive its use. A temporary lasts until the end of
// the full expression, which is enough for a direct call.
std::span<const unsigned char> bytes_of(const std::string& text) {
    return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

TEST(PageFiles, TheEmbeddedPageUnpacksToItsFiles) {
    // The executable's own table, made from src/page at build time.
    std::span<const EmbeddedFile> files = embedded_page_files();
    ASSERT_EQ(files.size(), 3u);
    for (const char* key : {"/index.html", "/style.css", "/app.js"}) {
        SCOPED_TRACE(key);
        const EmbeddedFile* file = find_embedded_file(files, key);
        ASSERT_NE(file, nullptr);
        Result<std::string> text = brotli_decompress(file->bytes);
        ASSERT_TRUE(text) << text.error().text;
        EXPECT_FALSE(text->empty());
    }
    // Reads the index once more for its title, which shows that the key leads to the right file
    // and not just to some text.
    Result<std::string> index = brotli_decompress(find_embedded_file(files, "/index.html")->bytes);
    EXPECT_NE(index->find("<title>TOLVEK</title>"), std::string::npos);
}

TEST(PageFiles, KeysMatchExactly) {
    std::span<const EmbeddedFile> files = embedded_page_files();
    // The key is compared as it stands: no slash is added, no case is folded, no blank is trimmed
    // and no path is resolved.
    for (const char* key :
         {"index.html", "/INDEX.HTML", "/index.html ", "/", "", "/../index.html"}) {
        SCOPED_TRACE(key);
        EXPECT_EQ(find_embedded_file(files, key), nullptr);
    }
}

TEST(PageFiles, ThePageIsServedWithPreloadsOfItsStyleAndScript) {
    EXPECT_EQ(page_preload_links(embedded_page_files(), "/index.html"),
              "</style.css>; rel=preload; as=style, </app.js>; rel=preload; as=script");
    const std::string none;
    // The index is not preloaded for itself, and an image gets no link either, so the answer is
    // empty.
    const EmbeddedFile alone[] = {{"/index.html", bytes_of(none)}, {"/logo.png", bytes_of(none)}};
    EXPECT_EQ(page_preload_links(alone, "/index.html"), "");
}

TEST(PageFiles, MimeTypesFollowTheExtension) {
    // The last extension decides, so /app.js.map is not a script. /html has no dot and gets the
    // general type.
    const std::pair<const char*, const char*> cases[] = {
        {"/index.html", "text/html; charset=utf-8"},   {"/style.css", "text/css; charset=utf-8"},
        {"/app.js", "text/javascript; charset=utf-8"}, {"/logo.png", "image/png"},
        {"/app.js.map", "application/octet-stream"},   {"/html", "application/octet-stream"},
    };
    for (const auto& [key, mime] : cases) {
        SCOPED_TRACE(key);
        EXPECT_EQ(page_mime_type(key), mime);
    }
}

TEST(PageFiles, BrotliStreamsAreCheckedWhole) {
    // One repeated letter packs into very few bytes, so a limit can be met only by counting what
    // comes out. The "end" behind it would be missing from a result that was cut off.
    const std::string text(100000, 'x');
    const std::string packed = compress(text + "end");
    EXPECT_EQ(brotli_decompress(bytes_of(packed)), text + "end");
    EXPECT_EQ(brotli_decompress(bytes_of(compress(""))), "");

    struct Case {
        const char* name;
        std::string bytes;
        std::size_t max;
        const char* error_start;
    };
    const Case cases[] = {
        {"cut short", packed.substr(0, packed.size() / 2), page_file_max_bytes,
         "brotli: the stream is cut short"},
        {"bytes after the end", packed + "x", page_file_max_bytes,
         "brotli: bytes after the end of the stream"},
        {"not brotli", "\xff\xff\xff\xff not a stream", page_file_max_bytes, "brotli: "},
        {"larger than allowed", packed, 1000, "brotli: the file unpacks to more than 1000 bytes"},
        {"one byte more than allowed", packed, text.size() + 2,
         "brotli: the file unpacks to more than 100002 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Result<std::string> out = brotli_decompress(bytes_of(c.bytes), c.max);
        ASSERT_FALSE(out);
        // Only the start is compared, so the case that is not brotli leaves the rest of the
        // wording open.
        EXPECT_TRUE(out.error().text.starts_with(c.error_start)) << out.error().text;
    }
    // The text has 100003 bytes. A limit of 100002 was refused above and 100003 is accepted, so
    // the limit itself is still allowed.
    EXPECT_EQ(brotli_decompress(bytes_of(packed), text.size() + 3), text + "end");
}

} // namespace
} // namespace tolvek
