/*
 * Runs prepare_body with the caller's progress sink and returns its result as JSON; TRY passes a
 * failure on unchanged.
 */
#include "commands/commands.h"

#include "install/prepare_run.h"
#include "json/json_writer.h"

namespace tolvek {

Result<std::string> prepare(const ProgressSink& progress) {
    const PrepareResult result = TRY(prepare_body(progress));
    json::Writer out;
    write_prepare_result(out, result);
    return out.take();
}

} // namespace tolvek
