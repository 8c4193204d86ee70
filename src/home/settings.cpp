/*
 * Reads, writes and saves the player's settings, and derives the memory figures and window size
 * that go with them. Loading goes from file text through the parsed document to
 * read_settings_value, with default_settings standing in when no file can be read. The file and
 * the compact reply share write_settings, so their keys stay the same.
 */
#include "home/settings.h"

#include <algorithm>
#include <cstdint>

#include "core/decimal.h"
#include "files/json_file.h"
#include "home/home.h"
#include "platform/platform.h"

namespace tolvek {

std::uint32_t memory_ceiling_mb(std::optional<std::uint64_t> installed_kib) {
    if (!installed_kib)
        return 16384;
    const auto mib = static_cast<std::uint32_t>(*installed_kib >> 10);
    if (mib == 0)
        return 16384;
    // The comparison prevents unsigned wrap-around below 3072. With 8192 MiB, 5120 are left and
    // stand; with 4096, the 1024 left are raised to 4096.
    const std::uint32_t left = mib < 3072 ? 0 : mib - 3072;
    return std::clamp<std::uint32_t>(left, 4096, 16384);
}

std::uint32_t good_memory_mb(std::optional<std::uint64_t> installed_kib) {
    if (!installed_kib)
        return 8192;
    auto mib = static_cast<std::uint32_t>(*installed_kib / 1024);
    if (mib == 0)
        return 8192;
    // 12288 MiB gives 6144, while 4096 MiB gives 2048, raised to 4096.
    return std::clamp<std::uint32_t>(mib / 2, 4096, 8192);
}

Settings default_settings() {
    Settings settings;
    settings.memory_mb = good_memory_mb(platform::installed_memory_kib());
    return settings;
}

Result<Settings> read_settings_value(json::Value value) {
    Settings settings;
    const json::Field fields[] = {
        {"memory_mb",
         [&](json::Value v) -> Result<void> {
             settings.memory_mb = TRY(json::read_u32(v));
             return {};
         }},
        {"addons",
         [&](json::Value v) -> Result<void> {
             auto ids = TRY(json::read_string_array(v));
             // The set removes repeated ids and sorts them, so a saved file may list them in
             // another order than the one read.
             settings.addons = std::set<std::string>(ids.begin(), ids.end());
             return {};
         }},
        {"join_server",
         [&](json::Value v) -> Result<void> {
             settings.join_server = TRY(json::read_bool(v));
             return {};
         }},
        {"after_start",
         [&](json::Value v) -> Result<void> {
             settings.after_start = TRY(json::read_string(v));
             return {};
         }},
        {"window",
         [&](json::Value v) -> Result<void> {
             settings.window = TRY(json::read_string(v));
             return {};
         }},
    };
    json::FieldsSeen present = TRY(json::read_record(value, "struct Settings", fields));
    // Only the memory default needs the system; the others are the record's own defaults.
    if (!json::seen(present, 0))
        settings.memory_mb = default_settings().memory_mb;
    return settings;
}

Result<Settings> read_settings(const std::filesystem::path& path) {
    std::string text = TRY(read_file_text(path));
    json::Document doc = TRY(json::Document::parse(text));
    return read_settings_value(doc.root());
}

Settings load_settings(const std::filesystem::path& home) {
    auto settings = safe_json_read<Settings>(settings_path(home), read_settings);
    return settings ? std::move(*settings) : default_settings();
}

void write_settings(json::Writer& out, const Settings& settings) {
    out.begin_object()
        .member("memory_mb", std::uint64_t{settings.memory_mb})
        .key("addons")
        .begin_array();
    for (const auto& id : settings.addons)
        out.string(id);
    out.end_array()
        .member("join_server", settings.join_server)
        .member("after_start", settings.after_start)
        .member("window", settings.window)
        .end_object();
}

void serialize_settings_compact(const Settings& settings, json::Writer& reply) {
    write_settings(reply, settings);
}

// Pretty style is for the file only; a reply keeps the style of its own writer.
Result<void> save_settings_file(const std::filesystem::path& path, const Settings& settings) {
    json::Writer out(json::Writer::Style::pretty);
    write_settings(out, settings);
    return safe_json_write(path, out.text());
}

namespace {

// The UINT32_MAX limit makes the narrowing cast lossless.
std::optional<std::uint32_t> parse_dimension(std::string_view text) {
    auto value = parse_unsigned_decimal(text, UINT32_MAX);
    if (!value)
        return std::nullopt;
    return static_cast<std::uint32_t>(*value);
}

} // namespace

std::optional<WindowSize> parse_window_size(std::string_view text) {
    // Splits at the first "x". Both "" and "full" have none and give nothing, so the caller must
    // tell these two apart itself.
    auto x = text.find('x');
    if (x == std::string_view::npos)
        return std::nullopt;
    auto width = parse_dimension(text.substr(0, x));
    auto height = parse_dimension(text.substr(x + 1));
    if (!width || !height)
        return std::nullopt;
    // The bounds are inclusive: "640x480" is accepted, "639x480" is not.
    if (*width < 640 || *width > 7680 || *height < 480 || *height > 4320)
        return std::nullopt;
    return WindowSize{*width, *height};
}

// One mutex for the whole process, created on first use. It is not recursive, and no function in
// this file locks it.
std::mutex& settings_lock() {
    static std::mutex lock;
    return lock;
}

} // namespace tolvek
