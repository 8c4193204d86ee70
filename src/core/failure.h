#pragma once

#include <string>

#include "core/error.h"

namespace tolvek {

// The one mapping from a failure to the text the player reads. Looks at the failure's kind alone
// (the platform has sorted the system's error codes into kinds); never fails.
std::string user_error_message(const Error& error);

} // namespace tolvek
