// Writes a home folder as a large installation leaves it, for timing get_info:
//   get_info_home_gen HOME [FILES]          writes the home
//   get_info_home_gen --measure RUNS HOME   times get_info's steps on a written home
// The list holds FILES game files (20,000 unless told) and 500 add-ons of 2 files each (about 5 MB
// of manifest.json with 20,000 files); the reply of get_info is the same whatever FILES is;
// the state is ready and manages every one of them; every file lies in the game folder (a few
// bytes each); half of the add-ons are enabled. --measure runs get_info and each of its steps in
// this process RUNS times and prints the medians (TOLVEK_HOME must name HOME).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "commands/commands.h"
#include "commands/get_info.h"
#include "home/home.h"
#include "home/list_path.h"
#include "home/manifest.h"
#include "home/settings.h"
#include "home/state.h"

namespace {

using namespace tolvek;

constexpr int default_game_files = 20000;
constexpr int addon_count = 500;
// This is also the stride of the add-on files' seeds in large_manifest, so each add-on file gets a
// seed of its own.
constexpr int files_per_addon = 2;

// A deterministic 64-digit lower-case hexadecimal text.
std::string fake_sha256(std::uint64_t seed) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out(64, '0');
    // The multiplication spreads small neighbouring seeds over all 64 bits. The added 1 makes seed
    // 0 start at 1: from zero the shifts below would yield zero for ever, and every digit would be
    // 0.
    std::uint64_t x = seed * 0x9E3779B97F4A7C15ULL + 1;
    for (char& c : out) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        // One generator step per digit, of which only the low four bits are used.
        c = hex[x & 0xF];
    }
    return out;
}

FileEntry listed_file(std::string path, std::uint64_t seed) {
    FileEntry entry;
    // The address must be built before the next line moves path away.
    entry.source.url = "https://cdn.example.org/gtnh/2.6.1/" + path;
    entry.path = std::move(path);
    entry.source.sha256 = fake_sha256(seed);
    // Sizes run from 1000 to 900999 bytes; seed 100003, for example, gives 101003. They are only
    // claimed in the list: the files that place writes hold one byte.
    entry.source.size = 1000 + seed % 900000;
    return entry;
}

// Builds the whole list in memory from loop indices alone, so the same game_files gives the same
// list each time.
Manifest large_manifest(int game_files) {
    Manifest manifest;
    manifest.revision = 1700000000;
    manifest.manifest_urls = {"https://mirror.example.org/manifest.json"};
    manifest.server = "play.example.org:25565";
    // The three archives are only listed. generate never writes them, it just records their
    // version as installed.
    for (Download* d : {&manifest.prism, &manifest.java, &manifest.base}) {
        d->version = "1.0";
        d->source.url = "https://cdn.example.org/archive.zip";
        d->source.sha256 = fake_sha256(7);
        d->source.size = 100000000;
    }
    manifest.files.reserve(game_files);
    for (int i = 0; i < game_files; ++i) {
        char path[96];
        // Every fourth file is a config file: i = 4 gives
        // config/group-004/settings-00004-1.7.10.cfg and i = 5 gives
        // mods/group-005/modname-00005-1.7.10.jar. The full index in the name keeps every path
        // distinct, which the state's map needs to hold one record per file.
        std::snprintf(path, sizeof path, "%s/group-%03d/%s-%05d-1.7.10.%s",
                      i % 4 == 0 ? "config" : "mods", i % 100, i % 4 == 0 ? "settings" : "modname",
                      i, i % 4 == 0 ? "cfg" : "jar");
        manifest.files.push_back(listed_file(path, static_cast<std::uint64_t>(i)));
    }
    manifest.addons.reserve(addon_count);
    for (int a = 0; a < addon_count; ++a) {
        Addon addon;
        char id[32];
        std::snprintf(id, sizeof id, "addon-%03d", a);
        addon.id = id;
        addon.name = "Дополнение " + std::to_string(a);
        addon.text = "Описание дополнения: что оно меняет в игре и с чем его лучше сочетать.";
        // Every tenth add-on, 50 of the 500, goes into the one group and is marked one_of.
        addon.group = a % 10 == 0 ? "shaders" : "";
        addon.one_of = a % 10 == 0;
        addon.author = "Автор " + std::to_string(a % 37);
        addon.page = "https://author.example.org/" + addon.id;
        addon.icon = "https://img.example.org/" + addon.id + "/icon.png";
        addon.images = {"https://img.example.org/" + addon.id + "/1.png",
                        "https://img.example.org/" + addon.id + "/2.png"};
        // The test for ten comes first, so add-on 30, divisible by both, lands in shaderpacks; 3
        // goes to resourcepacks and 1 to mods.
        const char* folder = a % 10 == 0 ? "shaderpacks" : a % 3 == 0 ? "resourcepacks" : "mods";
        for (int f = 0; f < files_per_addon; ++f) {
            // Add-on seeds run from 100000 to 100999 (add-on 3, file 1 gets 100007), above the 0
            // to 19999 of the default game files, so the two ranges meet only with more than
            // 100,000 game files.
            addon.files.push_back(
                listed_file(std::string(folder) + "/" + addon.id + "-" + std::to_string(f) + ".zip",
                            static_cast<std::uint64_t>(100000 + a * files_per_addon + f)));
        }
        manifest.addons.push_back(std::move(addon));
    }
    manifest.news = {News{"1 мая", "Обновление", "Сервер обновлён до 2.6.1."},
                     News{"2 мая", "Событие", "Строим базу вместе."}};
    return manifest;
}

// A folder that cannot be made is not reported by itself: the stream then fails to open and the
// result is false.
bool write_small_file(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    std::ofstream out(path, std::ios::binary);
    out << "x";
    return static_cast<bool>(out);
}

// Records the file as managed and creates it. The recorded checksum is the listed one, not that of
// the one-byte content, so state and list agree with each other but not with the bytes on disk.
// The record stays in memory until generate saves the state.
bool place(const std::filesystem::path& home, const FileEntry& entry, State& state) {
    state.files[list_path_key(entry.path)] = Managed{normalise_list_path(entry.path),
                                                     entry.source.sha256};
    return write_small_file(minecraft_dir(home) / entry.path);
}

// Stops at the first failure with 1 and leaves what was written so far. The state is saved only
// after every file has been placed, so it never names a file that was not written.
int generate(const std::filesystem::path& home, int game_files) {
    const Manifest manifest = large_manifest(game_files);
    if (auto saved = save_manifest(home, manifest); !saved) {
        std::fprintf(stderr, "manifest.json: %s\n", saved.error().text.c_str());
        return 1;
    }
    State state;
    state.ready = true;
    // The same version that large_manifest lists for the three archives, so none of them differs
    // from the list.
    state.prism_version = state.java_version = state.base_version = "1.0";
    Settings settings;
    for (const FileEntry& entry : manifest.files) {
        if (!place(home, entry, state))
            return 1;
    }
    for (std::size_t a = 0; a < manifest.addons.size(); ++a) {
        for (const FileEntry& entry : manifest.addons[a].files) {
            if (!place(home, entry, state))
                return 1;
        }
        // Even indices are enabled, 250 of 500, though the files of all add-ons are placed and
        // recorded.
        if (a % 2 == 0)
            settings.addons.insert(manifest.addons[a].id);
    }
    if (auto saved = save_state(state, home); !saved) {
        std::fprintf(stderr, "state.json: %s\n", saved.error().text.c_str());
        return 1;
    }
    if (auto saved = save_settings_file(home / "settings.json", settings); !saved) {
        std::fprintf(stderr, "settings.json: %s\n", saved.error().text.c_str());
        return 1;
    }
    if (!write_small_file(instance_dir(home) / "mmc-pack.json"))
        return 1;
    std::printf("home %s: %zu game files, %zu add-ons, %ju bytes of manifest.json\n", home.c_str(),
                manifest.files.size(), manifest.addons.size(),
                static_cast<std::uintmax_t>(std::filesystem::file_size(home / "manifest.json")));
    return 0;
}

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Takes a copy, so sorting leaves the caller's samples in order. It needs at least one value,
// which main ensures by raising RUNS to 1. With an even count it takes the upper middle: of four
// values, the third.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// get_info's steps one by one, then the whole command, each RUNS times. The command finds its
// home by TOLVEK_HOME, which must name HOME.
int measure(const std::filesystem::path& home, int runs) {
    // The two are compared as path text, not on disk: a trailing slash on one of them is enough to
    // make them differ.
    if (home_dir() != home) {
        std::fprintf(stderr, "--measure needs TOLVEK_HOME=%s\n", home.c_str());
        return 2;
    }
    std::vector<double> state_ms, settings_ms, manifest_ms, checked_ms, views_ms, reply_ms,
        whole_ms;
    std::size_t reply_bytes = 0;
    for (int i = 0; i < runs; ++i) {
        // Each step's result lives until the end of the loop body, so freeing it is not counted in
        // any step's time.
        auto start = Clock::now();
        const State state = load_state(home);
        state_ms.push_back(ms_since(start));

        start = Clock::now();
        const Settings settings = load_settings(home);
        settings_ms.push_back(ms_since(start));

        start = Clock::now();
        const auto manifest = load_cached_manifest(home);
        manifest_ms.push_back(ms_since(start));
        // Checked after the sample is taken; the views below need the list.
        if (!manifest) {
            std::fprintf(stderr, "no manifest in %s\n", home.c_str());
            return 1;
        }

        // What get_info reads: the same list with its own files checked but not kept.
        start = Clock::now();
        const auto checked = load_cached_manifest(home, ListedFiles::check_only);
        checked_ms.push_back(ms_since(start));

        start = Clock::now();
        // Uses the list, settings and state loaded above, so this time covers only building the
        // views, not reading the files.
        std::vector<AddonView> views;
        for (const Addon& addon : manifest->addons)
            views.push_back(addon_entry_for_info(addon, home, settings.addons, state.files));
        views_ms.push_back(ms_since(start));

        start = Clock::now();
        // Given only the home, not the objects loaded above, so this time overlaps the earlier
        // steps and the medians do not add up to the whole.
        InfoReply info = read_info(home);
        json::Writer reply;
        write_info_reply(reply, info);
        reply_ms.push_back(ms_since(start));

        start = Clock::now();
        auto answer = get_info();
        whole_ms.push_back(ms_since(start));
        // Overwritten by each run, so the last reply's size is printed. A failed get_info shows as
        // 0 bytes and does not stop the measurement.
        reply_bytes = answer ? answer->size() : 0;
    }
    std::printf("medians of %d runs in one process (ms): load_state %.2f, load_settings %.2f, "
                "load_cached_manifest %.2f (files checked only %.2f), add-on views %.2f, "
                "read_info+write %.2f, get_info %.2f; reply %zu bytes\n",
                runs, median(state_ms), median(settings_ms), median(manifest_ms),
                median(checked_ms), median(views_ms), median(reply_ms), median(whole_ms),
                reply_bytes);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    // Three arguments beginning with --measure lack a HOME and fall through to the usage text. A
    // FILES that is not a number reads as 0, which leaves only the add-ons' files.
    if (argc == 2 || (argc == 3 && std::string(argv[1]) != "--measure"))
        return generate(argv[1], argc == 3 ? std::atoi(argv[2]) : default_game_files);
    // RUNS below 1, or not a number, becomes 1, so median always has a sample.
    if (argc == 4 && std::string(argv[1]) == "--measure")
        return measure(argv[3], std::max(1, std::atoi(argv[2])));
    std::fprintf(stderr, "usage: %s HOME [FILES] | %s --measure RUNS HOME\n", argv[0], argv[0]);
    return 2;
}
