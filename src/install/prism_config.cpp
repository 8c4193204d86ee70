/*
 * Turns the launcher's settings and the Java found under the home folder into key/value pairs and
 * hands them to update_cfg_file. Both writers take JavaPath from java_path_for_cfg, so Prism's own
 * file and the instance's file name the launcher in the same form. They differ when their file is
 * absent: the instance writer stops there, while the Prism writer goes on and adds the first-time
 * keys.
 */
#include "install/prism_config.h"

#include "core/utf8.h"
#include "files/file_io.h"
#include "home/home.h"
#include "home/settings.h"
#include "install/cfg_file.h"
#include "install/java_runtime.h"

namespace tolvek {

namespace fs = std::filesystem;

// Searches the disk on each call, so a runtime installed between two writes shows up only in the
// later one. Without a launcher the writers still pass JavaPath, with an empty value.
std::string java_path_for_cfg(const fs::path& home) {
    auto launcher = find_javaw(java_dir(home));
    if (!launcher)
        return "";
    // The generic form writes the system's separators as "/"; a backslash inside a name stays.
    return to_utf8_lossy(launcher->generic_string());
}

Result<void> write_instance_cfg(const fs::path& home) {
    const auto path = instance_cfg_path(home);
    if (!path_exists(path))
        return {};
    const Settings settings = load_settings(home);
    CfgPairs pairs = {
        {"name", "TOLVEK GTNH"},
        {"OverrideJavaLocation", "true"},
        {"JavaPath", java_path_for_cfg(home)},
        {"AutomaticJava", "false"},
        {"OverrideMemory", "true"},
        {"MaxMemAlloc", std::to_string(settings.memory_mb)},
        {"MinMemAlloc", "1024"},
    };
    // Without a size the window keys keep what the file holds; save_settings turns them off.
    if (auto size = parse_window_size(settings.window)) {
        // The switch and both sizes go in together; a parsed size of 1280 by 720 is passed on as
        // "1280" and "720".
        pairs.emplace_back("OverrideWindow", "true");
        pairs.emplace_back("MinecraftWinWidth", std::to_string(size->width));
        pairs.emplace_back("MinecraftWinHeight", std::to_string(size->height));
    }
    return update_cfg_file(path, pairs);
}

Result<void> write_prism_cfg(const fs::path& home) {
    const auto path = prism_cfg_path(home);
    // Must be asked before update_cfg_file runs: once the file is written it exists, and the
    // first-time choices below would be skipped.
    const bool existed = path_exists(path);
    CfgPairs pairs = {
        {"ConfigVersion", "1.3"},
        {"IgnoreJavaWizard", "true"},
        {"UserAskedAboutAutomaticJavaDownload", "true"},
        {"AutomaticJavaDownload", "false"},
        {"AutomaticJavaSwitch", "false"},
        {"JavaPath", java_path_for_cfg(home)},
        {"InstanceDir", "instances"},
    };
    // First-time choices only: the player may change them in Prism afterwards.
    if (!existed) {
        pairs.insert(pairs.end(), {
                                      {"Language", "ru"},
                                      {"ApplicationTheme", "dark"},
                                      {"IconTheme", "pe_colored"},
                                      {"PastebinType", "3"},
                                      {"ShowConsole", "false"},
                                      {"ShowConsoleOnError", "true"},
                                      {"SelectedInstance", "gtnh"},
                                  });
    }
    return update_cfg_file(path, pairs);
}

} // namespace tolvek
