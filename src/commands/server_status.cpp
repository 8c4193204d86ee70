#include "commands/commands.h"

namespace tolvek {

Result<std::string> server_status() {
    return fail(not_available_text);
}

} // namespace tolvek
