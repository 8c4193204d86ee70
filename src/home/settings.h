#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "core/error.h"
#include "json/json_reader.h"
#include "json/json_writer.h"

namespace tolvek {

// The player's choices, as settings.json holds them. Values are used as they stand.
struct Settings {
    std::uint32_t memory_mb = 8192;
    std::set<std::string> addons; // ids of the enabled add-ons, ascending by bytes
    bool join_server = true;
    std::string after_start = "minimize"; // "minimize", "close" or "stay"
    std::string window;                   // "", "full" or "WIDTHxHEIGHT"

    bool operator==(const Settings&) const = default;
};

// The defaults; memory_mb from the installed memory (half, clamped to 4096..8192; 8192 unknown).
Settings default_settings();

// The memory advice shared with get_info: half the installed MiB clamped to 4096..8192, or 8192
// when the installed memory is unknown or 0.
std::uint32_t good_memory_mb(std::optional<std::uint64_t> installed_kib);

// The largest memory_mb a save stores: 16384 when the installed memory is unknown or 0 MiB (the
// KiB shifted right by 10, as a 32-bit number), else that MiB less 3072 (0 when smaller),
// clamped to 4096..16384. get_info shows it as max_memory.
std::uint32_t memory_ceiling_mb(std::optional<std::uint64_t> installed_kib);

// Reads a Settings value by the strict rules; absent keys take default_settings().
Result<Settings> read_settings_value(json::Value value);
// Reads a Settings from a file; any failure is an error.
Result<Settings> read_settings(const std::filesystem::path& path);
// settings.json, else settings.json.bak, else default_settings(). Never fails.
Settings load_settings(const std::filesystem::path& home);
// The safe JSON write of the file form. The caller holds settings_lock().
Result<void> save_settings_file(const std::filesystem::path& path, const Settings& settings);

// Writes the five keys in order, in the writer's style.
void write_settings(json::Writer& out, const Settings& settings);
// The compact form, written into a reply being built.
void serialize_settings_compact(const Settings& settings, json::Writer& reply);

struct WindowSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const WindowSize&) const = default;
};
// "1600x900" -> 1600, 900; nothing for anything that is not a size within 640..7680 x 480..4320.
std::optional<WindowSize> parse_window_size(std::string_view text);

// Keeps read-modify-write cycles of settings.json apart.
std::mutex& settings_lock();

} // namespace tolvek
