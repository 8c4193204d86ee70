#pragma once

#include <filesystem>

namespace tolvek {

// The home folder: TOLVEK_HOME whenever it exists (even empty, used unchanged); else
// LOCALAPPDATA/TOLVEK-Game; else XDG_DATA_HOME/TOLVEK-Game; else $HOME/.local/share/TOLVEK-Game;
// else the relative folder "TOLVEK". Creates nothing; never fails.
std::filesystem::path home_dir();

// The files and folders of the home folder, one function each: nothing else spells them.

// home/settings.json, home/state.json and home/manifest.json (the stored list).
std::filesystem::path settings_path(const std::filesystem::path& home);
std::filesystem::path state_path(const std::filesystem::path& home);
std::filesystem::path manifest_path(const std::filesystem::path& home);
// home/resource_packs.json: the managed resource packs as they stood when options.txt's
// resourcePacks line was last in step with them (install/options_resource_packs.h).
std::filesystem::path packs_in_line_path(const std::filesystem::path& home);
// home/tmp: downloads, and archives being unpacked.
std::filesystem::path tmp_dir(const std::filesystem::path& home);
// home/originals and home/backups: the player's files that the file sync set aside.
std::filesystem::path originals_dir(const std::filesystem::path& home);
std::filesystem::path backups_dir(const std::filesystem::path& home);
// home/prism: the Prism Launcher the launcher installs (marked portable).
std::filesystem::path prism_dir(const std::filesystem::path& home);
// prism_dir/prismlauncher: that Prism's program, whatever TOLVEK_PRISM_EXE says.
std::filesystem::path installed_prism_exe(const std::filesystem::path& home);
// home/java: the Java runtime.
std::filesystem::path java_dir(const std::filesystem::path& home);

// home/data/instances/gtnh: the instance Prism runs.
std::filesystem::path instance_dir(const std::filesystem::path& home);
// The pack's own file at the top of an instance: the instance is installed while it exists, and
// an unpacked GTNH archive's instance is the folder that holds it.
inline constexpr const char* pack_file_name = "mmc-pack.json";
// instance_dir/mmc-pack.json.
std::filesystem::path instance_pack_path(const std::filesystem::path& home);
// instance_dir/instance.cfg: the instance's settings for Prism.
std::filesystem::path instance_cfg_path(const std::filesystem::path& home);
// The game folder: instance_dir/.minecraft.
std::filesystem::path minecraft_dir(const std::filesystem::path& home);
// TOLVEK_PRISM_EXE when it exists (unchanged, even empty); else home/prism/prismlauncher.
std::filesystem::path prism_exe(const std::filesystem::path& home);
// Prism's data folder, home/data, given to Prism with "--dir".
std::filesystem::path prism_data_dir(const std::filesystem::path& home);
// prism_data_dir/prismlauncher.cfg: Prism's own settings.
std::filesystem::path prism_cfg_path(const std::filesystem::path& home);

} // namespace tolvek
