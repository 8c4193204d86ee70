// The file sync's benchmark tool.
//
//   file_sync_gen make WWW COUNT TOTAL_BYTES     writes COUNT files of TOTAL_BYTES in all under
//                                                WWW/files and their list to WWW/list.txt
//   file_sync_gen sync HOME LIST BASE_URL        one sync_files of the listed files (addresses
//                                                BASE_URL/PATH) into HOME, as the prepare run
//                                                would call it; prints the outcome and where the
//                                                time went
//   file_sync_gen saves HOME COUNT               COUNT records saved one by one into an empty
//                                                state, as the install pass of a first sync
//                                                makes them: each a whole save, then through
//                                                StateSaver
//
// The list has one line per file: the list path, its SHA-256 and its size, tab-separated.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "files/file_checksum.h"
#include "home/list_path.h"
#include "home/state.h"
#include "home/state_saver.h"
#include "install/file_sync.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The n-th list path: a mix of the folders a pack fills, a few files per subfolder.
std::string list_path(std::size_t n) {
    static const char* const folders[] = {"mods", "config", "scripts", "resourcepacks", "config"};
    const char* folder = folders[n % 5];
    return std::string(folder) + "/group" + std::to_string(n / 50) + "/file" + std::to_string(n) +
           (n % 5 == 0   ? ".jar"
            : n % 5 == 3 ? ".zip"
                         : ".cfg");
}

int make(const fs::path& www, std::size_t count, std::uint64_t total) {
    std::ofstream list(www / "list.txt", std::ios::binary);
    std::vector<char> bytes;
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    for (std::size_t n = 0; n < count; ++n) {
        std::uint64_t size = total / count + (n < total % count ? 1 : 0);
        bytes.resize(size);
        for (std::uint64_t i = 0; i + 8 <= size; i += 8) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            std::memcpy(bytes.data() + i, &state, 8);
        }
        std::string path = list_path(n);
        fs::path file = www / "files" / path;
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary)
            .write(bytes.data(), static_cast<std::streamsize>(size));
        tolvek::Sha256 sha;
        sha.update(bytes.data(), bytes.size());
        list << path << '\t' << *sha.finish() << '\t' << size << '\n';
    }
    return 0;
}

std::vector<tolvek::FileEntry> read_list(const fs::path& list, const std::string& base_url) {
    std::vector<tolvek::FileEntry> entries;
    std::ifstream in(list);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        tolvek::FileEntry entry;
        fields >> entry.path >> entry.source.sha256 >> entry.source.size;
        entry.source.url = base_url + "/" + entry.path;
        entries.push_back(std::move(entry));
    }
    return entries;
}

int sync(const fs::path& home, const fs::path& list, const std::string& base_url) {
    auto start = Clock::now();
    std::vector<tolvek::FileEntry> core = read_list(list, base_url);
    tolvek::State state = tolvek::load_state(home);
    double loaded = seconds_since(start);

    std::uint64_t downloads = 0;
    Clock::time_point first_download{};
    Clock::time_point last_download_report{};
    tolvek::ProgressSink sink = [&](tolvek::Progress p) {
        if (p.stage == "files") {
            if (downloads++ == 0)
                first_download = Clock::now();
        }
        last_download_report = Clock::now();
    };
    auto sync_start = Clock::now();
    auto outcome = tolvek::sync_files(core, {}, sink, home, state);
    double synced = seconds_since(sync_start);
    if (!outcome) {
        std::fprintf(stderr, "sync failed: %s\n", outcome.error().text.c_str());
        return 1;
    }
    std::fprintf(stderr, "files %zu, downloaded %llu, updated %llu, removed %llu\n", core.size(),
                 static_cast<unsigned long long>(downloads),
                 static_cast<unsigned long long>(outcome->updated),
                 static_cast<unsigned long long>(outcome->removed));
    std::fprintf(stderr, "  list and state read: %.3f s\n", loaded);
    if (downloads > 0) {
        using std::chrono::duration;
        std::fprintf(stderr, "  check pass before the first download: %.3f s\n",
                     duration<double>(first_download - sync_start).count());
        std::fprintf(stderr, "  check pass with its downloads: %.3f s\n",
                     duration<double>(last_download_report - sync_start).count());
        std::fprintf(stderr, "  install and removal passes: %.3f s\n",
                     duration<double>(Clock::now() - last_download_report).count());
    }
    std::fprintf(stderr, "  sync_files: %.3f s\n", synced);
    return 0;
}

// COUNT records added one by one in key order, as the install pass of a first sync makes them:
// with record_managed_file (each save a whole safe JSON write) and with StateSaver.
int saves(const fs::path& home, std::size_t count) {
    // In key order, as the install pass places them.
    std::vector<std::string> paths;
    for (std::size_t n = 0; n < count; ++n)
        paths.push_back(list_path(n));
    std::sort(paths.begin(), paths.end(), [](const std::string& a, const std::string& b) {
        return tolvek::list_path_key(a) < tolvek::list_path_key(b);
    });
    auto entry = [&](std::size_t n) {
        tolvek::FileEntry e;
        e.path = paths[n];
        e.source.sha256 = std::string(64, 'a');
        return e;
    };
    {
        tolvek::State state;
        auto start = Clock::now();
        for (std::size_t n = 0; n < count; ++n) {
            if (auto saved = tolvek::record_managed_file(home / "whole", entry(n), state); !saved) {
                std::fprintf(stderr, "save failed: %s\n", saved.error().text.c_str());
                return 1;
            }
        }
        std::fprintf(stderr, "%zu records, each a whole save: %.3f s\n", count,
                     seconds_since(start));
    }
    {
        tolvek::State state;
        auto start = Clock::now();
        tolvek::StateSaver saver(home / "appended");
        for (std::size_t n = 0; n < count; ++n) {
            if (auto saved = saver.record_managed_file(entry(n), state); !saved) {
                std::fprintf(stderr, "save failed: %s\n", saved.error().text.c_str());
                return 1;
            }
        }
        (void)saver.finish();
        std::fprintf(stderr, "%zu records through StateSaver: %.3f s\n", count,
                     seconds_since(start));
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 4 && args[0] == "make")
        return make(args[1], std::stoull(args[2]), std::stoull(args[3]));
    if (args.size() == 4 && args[0] == "sync")
        return sync(args[1], args[2], args[3]);
    if (args.size() == 3 && args[0] == "saves")
        return saves(args[1], std::stoull(args[2]));
    std::fprintf(stderr,
                 "usage: %s make WWW COUNT TOTAL_BYTES | sync HOME LIST BASE_URL | "
                 "saves HOME COUNT\n",
                 argv[0]);
    return 2;
}
