#include "commands/answer_texts.h"
#include "commands/commands.h"
#include "files/file_io.h"
#include "home/home.h"
#include "home/manifest.h"
#include "install/java_runtime.h"
#include "install/options_fullscreen.h"
#include "install/prism.h"
#include "install/prism_config.h"
#include "platform/platform.h"

namespace tolvek {

Result<std::string> play(Window& window) {
    const std::filesystem::path home = home_dir();
    const std::optional<Manifest> manifest = load_cached_manifest(home, ListedFiles::check_only);
    if (!manifest)
        return fail(answer_texts::play_not_installed);
    if (!path_exists(prism_exe(home)))
        return fail(answer_texts::prism_missing);
    const Settings settings = load_settings(home);
    TRY_VOID(write_instance_cfg(home));

    // The window mode is a wish, not a condition of the start: a failure here is dropped.
    if (!settings.window.empty() && !java_in_use(home))
        (void)write_fullscreen_line(minecraft_dir(home),
                                    settings.window == "full" ? Fullscreen::on : Fullscreen::off);

    const std::string_view server = settings.join_server ? std::string_view(manifest->server) : "";
    if (Result<void> started = platform::start_detached(prism_launch_command(home, server));
        !started)
        return fail(answer_texts::prism_start_failed + started.error().text);

    if (settings.after_start == "close")
        window.close();
    else if (settings.after_start != "stay")
        window.minimize();
    return std::string("null");
}

} // namespace tolvek
