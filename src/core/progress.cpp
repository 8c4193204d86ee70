#include "core/progress.h"

#include "json/json_writer.h"

namespace tolvek {

void report_progress(const ProgressSink& sink, std::string stage, std::string text,
                     std::uint64_t done, std::uint64_t total) {
    sink(Progress{std::move(stage), std::move(text), done, total});
}

ProgressSink ignore_progress() {
    return [](Progress) {};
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
