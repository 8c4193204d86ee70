#include "commands/answer_texts.h"
#include "commands/commands.h"
#include "home/home.h"
#include "home/manifest.h"
#include "platform/platform.h"

namespace tolvek {

Result<std::string> open_page(const std::string& id) {
    const std::optional<Manifest> manifest = load_cached_manifest(home_dir(),
                                                                  ListedFiles::check_only);
    if (!manifest)
        return fail(answer_texts::page_not_installed);
    std::string address;
    for (const Addon& addon : manifest->addons) {
        if (addon.id == id) {
            address = addon.page;
            break;
        }
    }
    // Only a secure web address, its scheme in lower case, is handed to the system's handler.
    if (!address.starts_with("https://"))
        return fail(answer_texts::no_page);
    TRY_VOID(platform::start_detached({"xdg-open", address}));
    return std::string("null");
}

} // namespace tolvek
