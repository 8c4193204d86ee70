#pragma once

// Prism Launcher's command lines as the launcher uses them. The executable is prism_exe and the
// data folder prism_data_dir (home/home.h); the instance is always "gtnh".

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tolvek {

// The name of the instance folder under data/instances that Prism starts and shows.
inline constexpr std::string_view k_prism_instance = "gtnh";

// The whole argument vector that starts the game: prism_exe(home), "--dir", the data folder,
// "--launch", "gtnh", then "--server" and `server` unchanged when `server` is not empty. The
// caller passes "" when the player does not join directly.
std::vector<std::string> prism_launch_command(const std::filesystem::path& home,
                                              std::string_view server);

// The whole argument vector that opens Prism's window on the instance: prism_exe(home), "--dir",
// the data folder, "--show", "gtnh".
std::vector<std::string> prism_show_command(const std::filesystem::path& home);

} // namespace tolvek
