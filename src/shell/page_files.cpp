/*
 * Finds embedded page files by key, derives their MIME type and preload links, and unpacks their
 * Brotli bytes. The lookup, the MIME choice and the links look at keys alone; only
 * brotli_decompress reads packed data. No function keeps state between calls, and the returned
 * pointer or MIME view refers to the caller's table or to static storage.
 */
#include "shell/page_files.h"

#include <brotli/decode.h>

#include <memory>

namespace tolvek {

const EmbeddedFile* find_embedded_file(std::span<const EmbeddedFile> files, std::string_view key) {
    for (const EmbeddedFile& file : files)
        if (file.key == key)
            return &file;
    return nullptr;
}

std::string_view page_mime_type(std::string_view key) {
    struct Type {
        std::string_view extension;
        std::string_view mime;
    };
    static constexpr Type types[] = {
        {".html", "text/html; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
    };
    // The suffix is compared with its case: "/app.js" gives the JavaScript type, "/APP.JS" falls
    // through to the default.
    for (const Type& type : types)
        if (key.ends_with(type.extension))
            return type.mime;
    return "application/octet-stream";
}

std::string page_preload_links(std::span<const EmbeddedFile> files, std::string_view page_key) {
    std::string links;
    for (const EmbeddedFile& file : files) {
        // An empty kind marks a file that gets no preload, such as a picture.
        const std::string_view kind = file.key.ends_with(".css")  ? "style"
                                      : file.key.ends_with(".js") ? "script"
                                                                  : "";
        if (kind.empty() || file.key == page_key)
            continue;
        if (!links.empty())
            links += ", ";
        links += "<";
        links += file.key;
        links += ">; rel=preload; as=";
        links += kind;
    }
    return links;
}

Result<std::string> brotli_decompress(std::span<const unsigned char> packed,
                                      std::size_t max_bytes) {
    std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
    if (!decoder)
        return fail("brotli: out of memory");
    std::string out;
    std::size_t available_in = packed.size();
    const std::uint8_t* next_in = packed.data();
    // The decoder advances next_in and available_in, so each round goes on where the last one
    // stopped, with an empty chunk.
    for (;;) {
        unsigned char chunk[16384];
        std::size_t available_out = sizeof chunk;
        std::uint8_t* next_out = chunk;
        BrotliDecoderResult result = BrotliDecoderDecompressStream(
            decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
        const std::size_t produced = sizeof chunk - available_out;
        // The size of out never passes max_bytes, so the subtraction cannot wrap. With a limit of
        // 20000, a full first chunk of 16384 leaves 3616, and a second one of 4000 bytes fails
        // before it is appended.
        if (produced > max_bytes - out.size())
            return fail("brotli: the file unpacks to more than " + std::to_string(max_bytes) +
                        " bytes");
        out.append(reinterpret_cast<const char*>(chunk), produced);
        switch (result) {
        case BROTLI_DECODER_RESULT_SUCCESS:
            if (available_in != 0)
                return fail("brotli: bytes after the end of the stream");
            return out;
        case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
            continue;
        // The whole input was offered from the first round on, so a call for more means that the
        // stream has no proper end.
        case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
            return fail("brotli: the stream is cut short");
        case BROTLI_DECODER_RESULT_ERROR:
            return fail(std::string("brotli: ") +
                        BrotliDecoderErrorString(BrotliDecoderGetErrorCode(decoder.get())));
        }
    }
}

} // namespace tolvek
