#pragma once

#include <string>

#include "core/error.h"

namespace tolvek {

// The one mapping from a failure to the text the player reads: the failure's context, then the
// text its kind gives (the platform has sorted the system's error codes into kinds). Never fails.
// The commands that word their failures call it once, where the command answers.
std::string user_error_message(const Error& error);

// The failure's own text, as the other commands answer it and as a sync lists an add-on's failure:
// its text, or for a failure given a context where it happened (a download's), the context and
// the player's text that the failing step chose to show.
std::string failure_text(const Error& error);

} // namespace tolvek
