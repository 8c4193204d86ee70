#include "commands/progress_reporter.h"

#include "json/json_writer.h"

namespace tolvek {

ProgressSink progress_reporter(std::shared_ptr<Window> window) {
    return [window = std::move(window)](Progress progress) {
        // A lost report is not sent again; the next one may well arrive.
        (void)window->emit_progress(progress);
    };
}

std::string progress_json(const Progress& progress) {
    json::Writer out;
    out.begin_object()
        .member("stage", progress.stage)
        .member("text", progress.text)
        .member("done", progress.done)
        .member("total", progress.total)
        .end_object();
    return out.take();
}

} // namespace tolvek
