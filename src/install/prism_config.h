#pragma once

// The keys the launcher keeps in Prism's own prismlauncher.cfg and in the instance's instance.cfg.

#include <filesystem>
#include <string>

#include "core/error.h"

namespace tolvek {

// The Java launcher that find_javaw finds under home/java, as UTF-8 text (invalid sequences as
// U+FFFD) with the system's folder separators written as "/"; "" when there is none.
std::string java_path_for_cfg(const std::filesystem::path& home);

// Sets name, OverrideJavaLocation, JavaPath, AutomaticJava, OverrideMemory, MaxMemAlloc (the
// settings' memory_mb), MinMemAlloc and, only when the settings' window is a size,
// OverrideWindow, MinecraftWinWidth and MinecraftWinHeight in instance_dir(home)/instance.cfg.
// Succeeds without writing when instance.cfg does not exist (it is never created); otherwise
// the result of update_cfg_file.
Result<void> write_instance_cfg(const std::filesystem::path& home);

// Sets Prism's Java and instance-folder keys in home/data/prismlauncher.cfg, plus language,
// themes, console choices and the selected instance when the file did not exist before the call
// (so the player's later changes to those survive). The result of update_cfg_file.
Result<void> write_prism_cfg(const std::filesystem::path& home);

} // namespace tolvek
