#include "commands/commands.h"

namespace tolvek {

Result<std::string> open_page(const std::string&) {
    return fail(not_available_text);
}

} // namespace tolvek
