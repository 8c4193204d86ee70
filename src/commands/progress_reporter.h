#pragma once

#include <memory>
#include <string>

#include "commands/window.h"
#include "core/progress.h"

namespace tolvek {

// The sink of a command that reports to its page: each record goes out through the window's
// emit_progress, and a failed delivery (the page is gone, the window is closing) is dropped so
// that the job goes on. The sink holds the window until the sink is destroyed.
ProgressSink progress_reporter(std::shared_ptr<Window> window);

// The compact JSON form: {"stage":…,"text":…,"done":…,"total":…}.
std::string progress_json(const Progress& progress);

} // namespace tolvek
