#include "commands/commands.h"

namespace tolvek {

Result<std::string> open_folder(const std::string&) {
    return fail(not_available_text);
}

} // namespace tolvek
