/*
 * Builds the launcher's paths by joining fixed names onto a home folder, without touching the
 * disk. home_dir() picks that folder from the environment, and the other functions take it as a
 * parameter, so one call's result can be passed to them all. The paths nest: the instance's files
 * hang off instance_dir(), which hangs off prism_data_dir(), so changing one of these moves
 * everything below it.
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
    // This is the place the freedesktop rules give as the default when XDG_DATA_HOME is unset.
    if (auto user = platform::env("HOME"); user && !user->empty())
        return std::filesystem::path(*user) / ".local" / "share" / "TOLVEK-Game";
    // Being relative, this depends on the working directory of the process.
    return std::filesystem::path("TOLVEK");
}

std::filesystem::path settings_path(const std::filesystem::path& home) {
    return home / "settings.json";
}

std::filesystem::path state_path(const std::filesystem::path& home) {
    return home / "state.json";
}

std::filesystem::path manifest_path(const std::filesystem::path& home) {
    return home / "manifest.json";
}

std::filesystem::path packs_in_line_path(const std::filesystem::path& home) {
    return home / "resource_packs.json";
}

std::filesystem::path tmp_dir(const std::filesystem::path& home) {
    return home / "tmp";
}

std::filesystem::path originals_dir(const std::filesystem::path& home) {
    return home / "originals";
}

std::filesystem::path backups_dir(const std::filesystem::path& home) {
    return home / "backups";
}

std::filesystem::path prism_dir(const std::filesystem::path& home) {
    return home / "prism";
}

std::filesystem::path installed_prism_exe(const std::filesystem::path& home) {
    return prism_dir(home) / "prismlauncher";
}

std::filesystem::path java_dir(const std::filesystem::path& home) {
    return home / "java";
}

// Must stay under prism_data_dir(), the folder Prism is given as its data folder, in its
// "instances" subfolder.
std::filesystem::path instance_dir(const std::filesystem::path& home) {
    return prism_data_dir(home) / "instances" / "gtnh";
}

std::filesystem::path instance_pack_path(const std::filesystem::path& home) {
    return instance_dir(home) / pack_file_name;
}

std::filesystem::path instance_cfg_path(const std::filesystem::path& home) {
    return instance_dir(home) / "instance.cfg";
}

std::filesystem::path minecraft_dir(const std::filesystem::path& home) {
    return instance_dir(home) / ".minecraft";
}

// The variable is read anew on each call and changes only which program is named; prism_dir() and
// installed_prism_exe() keep pointing into the home folder.
std::filesystem::path prism_exe(const std::filesystem::path& home) {
    if (auto exe = platform::env("TOLVEK_PRISM_EXE"))
        return std::filesystem::path(*exe);
    return installed_prism_exe(home);
}

std::filesystem::path prism_data_dir(const std::filesystem::path& home) {
    return home / "data";
}

std::filesystem::path prism_cfg_path(const std::filesystem::path& home) {
    return prism_data_dir(home) / "prismlauncher.cfg";
}

} // namespace tolvek
