#pragma once

// Failures of the operating system as error values. Made here because only the platform knows
// what a system's error code means: which codes are a full disk, a refused or busy file, or a
// missing one.

#include <system_error>

#include "core/error.h"

namespace tolvek {

// An operating-system failure with the system's own description, "… (os error N)", and the code;
// its kind is disk_full, access_denied, not_found or system by what the code means.
Error system_error(int code);
// The same, from a std::error_code of the standard library (its value is the system's code).
Error system_error(const std::error_code& ec);

} // namespace tolvek
