/*
 * Builds system errors from an errno, keeping the number both in the text and in code for later
 * classification.
 */
#include "core/error.h"

#include "platform/platform.h"

namespace tolvek {

Error system_error(int errno_code) {
    return Error{ErrorKind::system,
                 platform::os_error_text(errno_code) + " (os error " + std::to_string(errno_code) + ")",
                 errno_code};
}

Error system_error(const std::error_code& ec) {
    return system_error(ec.value());
}

} // namespace tolvek
