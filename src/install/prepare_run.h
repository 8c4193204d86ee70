#pragma once

// The prepare run: one job that brings the whole installation in line with the newest list.
// Prism, the Java runtime and the GTNH instance when missing or outdated, the listed files and
// the enabled add-ons, the resource-pack line, Prism's and the instance's configuration.

#include <cstdint>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/progress.h"
#include "json/json_writer.h"

namespace tolvek {

// The answer of prepare.
struct PrepareResult {
    // "Prism {}", "Java {}", "GTNH {}" for what this run installed, in the order of installation.
    std::vector<std::string> installed;
    // Files the sync placed, and managed files it removed.
    std::uint64_t updated_files = 0;
    std::uint64_t removed_files = 0;
    // Only the answer of a run that found no list but a ready installation.
    bool offline = false;
    // "" when there is nothing to say.
    std::string notice;
    bool operator==(const PrepareResult&) const = default;
};

// The five keys in order.
void write_prepare_result(json::Writer& out, const PrepareResult& result);

// The whole run, reporting to `sink` on the calling thread; the caller holds the busy lock. A
// failure is "Не удалось получить список файлов: {}" without any list, or what stopped the run,
// with its kind for the failure mapping. What earlier steps installed and recorded stays.
Result<PrepareResult> prepare_body(const ProgressSink& sink);

} // namespace tolvek
