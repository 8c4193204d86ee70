#include <algorithm>
#include <mutex>

#include "commands/commands.h"
#include "files/file_io.h"
#include "home/home.h"
#include "install/cfg_file.h"
#include "install/prism_config.h"
#include "json/json_writer.h"
#include "platform/platform.h"

namespace tolvek {

namespace {

constexpr std::uint32_t k_memory_floor_mb = 4096;
constexpr std::uint32_t k_memory_step_mb = 512;

// The floor first, then the ceiling, then down to a multiple of 512: a ceiling that is no
// multiple of 512 is never stored itself.
std::uint32_t normalized_memory_mb(std::uint32_t requested, std::uint32_t ceiling) {
    if (requested < k_memory_floor_mb)
        return k_memory_floor_mb;
    return std::min(requested, ceiling) / k_memory_step_mb * k_memory_step_mb;
}

bool is_after_start_choice(const std::string& text) {
    return text == "minimize" || text == "close" || text == "stay";
}

bool is_window_size(const std::string& text) {
    return parse_window_size(text).has_value();
}

} // namespace

Result<std::string> save_settings(const Settings& requested) {
    const std::filesystem::path home = home_dir();
    // Only to see whether the window reset below is due.
    const bool had_size = is_window_size(load_settings(home).window);

    Settings stored = requested;
    {
        // From the read of the add-ons to the write, so that a switch made meanwhile by
        // set_addon is neither lost nor overwritten by the page's older copy.
        std::lock_guard lock(settings_lock());
        stored.addons = load_settings(home).addons;
        stored.memory_mb = normalized_memory_mb(
            requested.memory_mb, memory_ceiling_mb(platform::installed_memory_kib()));
        if (!is_after_start_choice(stored.after_start))
            stored.after_start = "minimize";
        if (stored.window != "full" && !is_window_size(stored.window))
            stored.window.clear();
        if (Result<void> saved = save_settings_file(settings_path(home), stored); !saved)
            return fail(saved.error().text);
    }

    if (Result<void> written = write_instance_cfg(home); !written)
        return fail(written.error().text);
    // write_instance_cfg sets the window keys only for a size; without this Prism would keep
    // the old size.
    const std::filesystem::path instance_cfg = instance_cfg_path(home);
    if (had_size && !is_window_size(stored.window) && path_exists(instance_cfg)) {
        if (Result<void> reset = update_cfg_file(instance_cfg, {{"OverrideWindow", "false"}});
            !reset)
            return fail(reset.error().text);
    }

    json::Writer reply;
    serialize_settings_compact(stored, reply);
    return reply.take();
}

} // namespace tolvek
