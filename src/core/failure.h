#pragma once

#include <string>

#include "core/error.h"

namespace tolvek {

// The one mapping from a failure to the text the player reads. Looks at the failure's kind (and,
// for a system failure, its error code alone); never fails.
std::string user_error_message(const Error& error);

} // namespace tolvek
