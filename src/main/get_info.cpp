/*
 * Offers no information: each call fails with not_available_text.
 */
#include "main/commands.h"

namespace tolvek {

Result<std::string> get_info() {
    return fail(not_available_text);
}

} // namespace tolvek
