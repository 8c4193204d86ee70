#pragma once

// The demo pack: a complete, valid published list and every file it lists, made up on the spot
// (no downloaded content), for running the launcher against a local web server and for tests and
// benchmarks. The same options always give the same bytes.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/error.h"
#include "home/manifest.h"

namespace tolvek::demo {

// How an entry's bytes are made.
enum class ContentKind {
    // `text` as it stands.
    literal,
    // Lines of a configuration file, made from `seed`, cut at `size` bytes.
    config_text,
    // Incompressible bytes made from `seed` (what a jar or a packed texture looks like).
    random_bytes,
};

struct Content {
    ContentKind kind = ContentKind::literal;
    std::string text;
    std::uint64_t seed = 0;
    std::uint64_t size = 0;

    std::uint64_t length() const { return kind == ContentKind::literal ? text.size() : size; }
};

// One entry of a ZIP archive the generator writes.
struct ZipEntry {
    // "/" separators; a name ending in "/" is a folder entry.
    std::string name;
    Content content;
    // The rwx bits recorded in the entry (an executable gets 0755).
    std::uint32_t mode = 0644;
};

// Writes `entries` in order into a new ZIP file at `path` (replacing one): random bytes stored,
// everything else deflated, each file entry with its Unix mode.
Result<void> write_zip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries);

// The bytes of `content`, whole (for small contents and tests).
std::string content_bytes(const Content& content);

struct PackOptions {
    // Where the folder will be served: "http://127.0.0.1:PORT" (no "/" at the end).
    std::string base_url;
    // A second server of the same folder; some files list it as their second address. Empty:
    // those files list the base address alone.
    std::string mirror_url;
    // Bytes of everything listed (archives, core files, add-ons), roughly.
    std::uint64_t total_bytes = 8ULL << 20;
    // Files in everything listed (archive entries, core files, add-on files), roughly.
    std::uint64_t file_count = 80;
    std::uint64_t revision = 1766700000;
    // The game server the list names ("host:port"), for the server card.
    std::string server = "127.0.0.1:25565";
    std::string prism_version = "9.4";
    std::string java_version = "21.0.5";
    std::string base_version = "2.7.2";
    // The folder holding the stand-in programs "prismlauncher" and "java".
    std::filesystem::path stand_ins;
};

// Writes into `folder` (created when missing; earlier pack files replaced): manifest.json and
// everything it lists, under archives/, files/, parts/ and addons/. Returns the list as written;
// it has passed the strict reader and the whole-list check.
Result<Manifest> write_demo_pack(const std::filesystem::path& folder, const PackOptions& options);

// The folder-relative file behind an address of the pack (the address with the base or mirror
// address taken off), for tests that serve the pack themselves.
std::string served_path(const PackOptions& options, const std::string& url);

} // namespace tolvek::demo
