/*
 * Refreshes nothing: each call fails with the text not_available_text.
 */
#include "main/commands.h"

namespace tolvek {

Result<std::string> refresh_list() {
    return fail(not_available_text);
}

} // namespace tolvek
