/*
 * Works out where the launcher's folders and the Prism program are, from environment variables and
 * fixed names below the home folder. The functions only build paths and do not check that anything
 * exists there; the instance, game and data folders all derive from the home the caller passes in.
 */
#include "home/home.h"

#include "platform/platform.h"

namespace tolvek {

std::filesystem::path home_dir() {
    if (auto home = platform::env("TOLVEK_HOME"))
        return std::filesystem::path(*home);
    if (auto local = platform::env("LOCALAPPDATA"))
        return std::filesystem::path(*local) / "TOLVEK-Game";
    // The freedesktop data folder stands in for LOCALAPPDATA; an empty value means unset there.
    if (auto xdg = platform::env("XDG_DATA_HOME"); xdg && !xdg->empty())
        return std::filesystem::path(*xdg) / "TOLVEK-Game";
    // An empty HOME is passed over, as it would turn the result into a path relative to the
    // current folder.
    if (auto user = platform::env("HOME"); user && !user->empty())
        return std::filesystem::path(*user) / ".local" / "share" / "TOLVEK-Game";
    return std::filesystem::path("TOLVEK");
}

std::filesystem::path instance_dir(const std::filesystem::path& home) {
    return home / "data" / "instances" / "gtnh";
}

std::filesystem::path minecraft_dir(const std::filesystem::path& home) {
    return instance_dir(home) / ".minecraft";
}

std::filesystem::path prism_exe(const std::filesystem::path& home) {
    // The override replaces the whole path, so home plays no part in it.
    if (auto exe = platform::env("TOLVEK_PRISM_EXE"))
        return std::filesystem::path(*exe);
    return home / "prism" / "prismlauncher";
}

std::filesystem::path prism_data_dir(const std::filesystem::path& home) {
    return home / "data";
}

} // namespace tolvek
