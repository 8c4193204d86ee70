#include "commands/commands.h"

namespace tolvek {

Result<std::string> save_settings(const Settings&) {
    return fail(not_available_text);
}

} // namespace tolvek
