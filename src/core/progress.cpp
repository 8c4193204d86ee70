/*
 * Packs the arguments of one report into a Progress, moving the strings, and offers a sink that
 * drops reports.
 */
#include "core/progress.h"

namespace tolvek {

void report_progress(const ProgressSink& sink, std::string stage, std::string text,
                     std::uint64_t done, std::uint64_t total) {
    sink(Progress{std::move(stage), std::move(text), done, total});
}

ProgressSink ignore_progress() {
    return [](Progress) {};
}

} // namespace tolvek
