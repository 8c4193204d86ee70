#pragma once

// `tolvek-invoke [--readable] COMMAND [ARGS-JSON]`: runs one page command through the dispatcher
// and the executor, as the page would, and prints its answer. For tests, measurement and the demo.

#include <ostream>
#include <span>
#include <string_view>

#include "commands/dispatcher.h"

namespace tolvek {

// Runs the command named by args[0] with the arguments args[1] (default "{}") and waits for the
// answer. Success: the answer's JSON on `out`, exit code 0. Failure, an unknown command
// included: the error text as a JSON string on `out`, exit code 1. A wrong count of arguments
// or an ARGS-JSON that is not JSON: a usage message on `err`, exit code 2. Progress records go
// to `err` as compact JSON lines, window requests as "window: minimize" or "window: close". With
// "--readable" in front of the command, progress goes to `err` as a player would read it instead:
// a line for each new stage and each finished download, within a stage a line at most twice a
// second, and always a stage's last record before the next stage or the answer (bytes of a
// download in МБ as the page shows them, counts of files and entries as done/total; downloads
// under 1 МБ are not shown).
int run_tolvek_invoke(std::span<const std::string_view> args, std::ostream& out, std::ostream& err,
                      const DispatchContext& context = {});

} // namespace tolvek
