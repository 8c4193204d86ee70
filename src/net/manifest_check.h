#pragma once

#include "core/error.h"
#include "home/manifest.h"

namespace tolvek {

// The checks a fetched list must pass before anything of it is used, in this order: every file
// entry (core files, then each add-on's) has a valid path, a valid source and a key not seen
// before; the prism, java and base sources are valid; every add-on picture, page and icon address
// is empty or plain https. The first problem is the error, in the player's words.
Result<void> check_manifest_list(const Manifest& manifest);

} // namespace tolvek
