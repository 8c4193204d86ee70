#pragma once

// The embedded page files as the shell serves them.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "core/error.h"
#include "shell/embedded_file.h"

namespace tolvek {

// No page file may unpack to more than this; a larger one is refused rather than held.
inline constexpr std::size_t page_file_max_bytes = 16 * 1024 * 1024;

// The file whose key equals `key` exactly; nullptr when the table has none.
const EmbeddedFile* find_embedded_file(std::span<const EmbeddedFile> files, std::string_view key);

// The MIME type the page file `key` is served with, chosen by its extension (with the UTF-8
// charset for text); "application/octet-stream" for any other extension.
std::string_view page_mime_type(std::string_view key);

// The value of the "Link" header that the page `page_key` is served with: a preload of every
// other style sheet and script of the table, in table order ("</app.js>; rel=preload;
// as=script"), so that the page's script is ready when the parser reaches it and the page's first
// call does not wait for a layout of the page meanwhile. Empty when there is nothing to preload.
std::string page_preload_links(std::span<const EmbeddedFile> files, std::string_view page_key);

// Unpacks one Brotli stream. Fails on a damaged or cut-off stream, on bytes after its end, and
// when the result would pass `max_bytes`.
Result<std::string> brotli_decompress(std::span<const unsigned char> packed,
                                      std::size_t max_bytes = page_file_max_bytes);

} // namespace tolvek
