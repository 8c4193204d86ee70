#pragma once

#include <filesystem>

namespace tolvek {

// The home folder: TOLVEK_HOME whenever it exists (even empty, used unchanged); else
// LOCALAPPDATA/TOLVEK-Game; else XDG_DATA_HOME/TOLVEK-Game; else $HOME/.local/share/TOLVEK-Game;
// else the relative folder "TOLVEK". Creates nothing; never fails.
std::filesystem::path home_dir();

// home/data/instances/gtnh: the instance Prism runs.
std::filesystem::path instance_dir(const std::filesystem::path& home);
// The game folder: instance_dir/.minecraft.
std::filesystem::path minecraft_dir(const std::filesystem::path& home);
// TOLVEK_PRISM_EXE when it exists (unchanged, even empty); else home/prism/prismlauncher.
std::filesystem::path prism_exe(const std::filesystem::path& home);
// Prism's data folder, home/data, given to Prism with "--dir".
std::filesystem::path prism_data_dir(const std::filesystem::path& home);

} // namespace tolvek
