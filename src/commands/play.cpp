#include "commands/commands.h"

namespace tolvek {

Result<std::string> play(Window&) {
    return fail(not_available_text);
}

} // namespace tolvek
