#include "commands/commands.h"

namespace tolvek {

Result<std::string> prepare(const ProgressSink&) {
    return fail(not_available_text);
}

} // namespace tolvek
