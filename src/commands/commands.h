#pragma once

// The bodies of the ten page commands, run by the rows of the command table. Each answers compact
// JSON text on success; a failure keeps its kind, and the command's row decides its wording.

#include <string>

#include "commands/window.h"
#include "core/error.h"
#include "core/progress.h"
#include "home/settings.h"

namespace tolvek {

Result<std::string> get_info();
Result<std::string> server_status();
Result<std::string> refresh_list();
Result<std::string> prepare(const ProgressSink& progress);
Result<std::string> play(Window& window);
Result<std::string> set_addon(const std::string& id, bool on, const ProgressSink& progress);
Result<std::string> save_settings(const Settings& settings);
Result<std::string> open_page(const std::string& id);
Result<std::string> open_prism();
Result<std::string> open_folder(const std::string& kind);

} // namespace tolvek
