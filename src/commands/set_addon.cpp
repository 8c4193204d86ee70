#include "commands/commands.h"

namespace tolvek {

Result<std::string> set_addon(const std::string&, bool, const ProgressSink&) {
    return fail(not_available_text);
}

} // namespace tolvek
