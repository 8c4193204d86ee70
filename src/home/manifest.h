#pragma once

// The published list: what to install, the game files, the add-ons and the news.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "json/json_reader.h"
#include "json/json_writer.h"

namespace tolvek {

// One piece of a file that may be downloaded in pieces.
struct Part {
    std::vector<std::string> urls;
    std::string sha256;
    std::uint64_t size = 0;
    bool operator==(const Part&) const = default;
};

// Where a file comes from and how it is verified. Its keys stand beside `version` or `path`.
struct FileSource {
    std::string url;
    std::vector<std::string> urls;
    std::vector<Part> parts;
    std::string sha256;
    std::uint64_t size = 0;
    bool operator==(const FileSource&) const = default;
};

// One component archive (Prism, Java, GTNH).
struct Download {
    std::string version;
    FileSource source;
    bool operator==(const Download&) const = default;
};

// One listed file of the game folder.
struct FileEntry {
    std::string path;
    FileSource source;
    bool operator==(const FileEntry&) const = default;
};

struct Addon {
    std::string id;
    std::string name;
    std::string text;
    std::string group;
    bool one_of = false;
    std::string author;
    std::string page;
    std::string icon;
    std::vector<std::string> images;
    std::vector<FileEntry> files;
    bool operator==(const Addon&) const = default;
};

struct News {
    std::string date;
    std::string title;
    std::string text;
    bool operator==(const News&) const = default;
};

struct Manifest {
    std::uint64_t revision = 0;
    std::vector<std::string> manifest_urls;
    std::string server;
    Download prism;
    Download java;
    Download base;
    std::vector<FileEntry> files;
    std::vector<Addon> addons;
    std::vector<News> news;
    bool operator==(const Manifest&) const = default;
};

// Whether a reader keeps the list's own `files`. With `check_only` every entry is still read by
// all the rules, so exactly the same documents are refused, but `files` comes back empty: for
// readers that need only the add-ons, news or addresses of a list of many thousand files.
enum class ListedFiles { keep, check_only };

// Reads one JSON document strictly as a Manifest; the JSON reader's error otherwise.
Result<Manifest> deserialize_manifest(std::string_view text, ListedFiles files = ListedFiles::keep);
// The same for a text whose spare capacity lets the parser read it where it lies (a text of
// read_file_text), instead of copying it first.
Result<Manifest> deserialize_manifest_text(const std::string& text,
                                           ListedFiles files = ListedFiles::keep);
// The file read as UTF-8 and deserialised; nothing on any failure.
std::optional<Manifest> read_manifest(const std::filesystem::path& path,
                                      ListedFiles files = ListedFiles::keep);
// home/manifest.json, else home/manifest.json.bak, else nothing. Never reports.
std::optional<Manifest> load_cached_manifest(const std::filesystem::path& home,
                                             ListedFiles files = ListedFiles::keep);
// Writes home/manifest.json by the safe JSON write.
Result<void> save_manifest(const std::filesystem::path& home, const Manifest& manifest);

// The JSON form of a manifest, in the writer's style (url, urls, parts left out when empty).
void write_manifest(json::Writer& out, const Manifest& manifest);
void write_news(json::Writer& out, const News& news);

} // namespace tolvek
