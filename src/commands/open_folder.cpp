#include <system_error>

#include "commands/answer_texts.h"
#include "commands/commands.h"
#include "home/home.h"
#include "platform/platform.h"

namespace tolvek {

Result<std::string> open_folder(const std::string& kind) {
    std::filesystem::path folder = minecraft_dir(home_dir());
    if (kind == "logs" || kind == "saves" || kind == "screenshots")
        folder /= kind;
    std::error_code ec;
    // Links are followed: a linked folder opens too.
    if (!std::filesystem::is_directory(folder, ec))
        return fail(answer_texts::no_folder);
    // The full path: a relative home would otherwise depend on the file manager's folder.
    std::filesystem::path full = std::filesystem::absolute(folder, ec);
    if (ec)
        full = folder;
    TRY_VOID(platform::start_detached({"xdg-open", full.string()}));
    return std::string("null");
}

} // namespace tolvek
