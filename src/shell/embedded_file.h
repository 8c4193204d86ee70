#pragma once

// Files carried inside the executable, made at build time by tolvek-embed.

#include <span>
#include <string_view>

namespace tolvek {

// One embedded file: its key (for the page files the path the page asks for, "/index.html") and
// its stored bytes (Brotli-compressed for the page files, as they stand for the icons).
struct EmbeddedFile {
    std::string_view key;
    std::span<const unsigned char> bytes;
};

// The page files of this executable, compressed with Brotli, keyed "/index.html", "/style.css",
// "/app.js". Each executable links exactly one definition, made from its own page folder.
std::span<const EmbeddedFile> embedded_page_files();

// The window icons as PNG files, keyed by their size in pixels ("16", "24", … "256").
std::span<const EmbeddedFile> embedded_icons();

// The injected bridge script with its key placeholder, keyed "bridge.js".
std::span<const EmbeddedFile> embedded_bridge_script();

} // namespace tolvek
