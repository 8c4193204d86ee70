#include "commands/commands.h"

namespace tolvek {

Result<std::string> open_prism() {
    return fail(not_available_text);
}

} // namespace tolvek
