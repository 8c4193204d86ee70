#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace tolvek {

// One progress report of a long job; the payload of the "progress" event.
struct Progress {
    std::string stage;
    std::string text;
    std::uint64_t done = 0;
    // 0 means the step has no measurable share: the page shows a moving bar.
    std::uint64_t total = 0;

    bool operator==(const Progress&) const = default;
};

// Takes one report. Never fails; may be called any number of times.
using ProgressSink = std::function<void(Progress)>;

// The one way installation code feeds a sink: builds the record and calls the sink once.
void report_progress(const ProgressSink& sink, std::string stage, std::string text,
                     std::uint64_t done, std::uint64_t total);

// A sink that discards every record.
ProgressSink ignore_progress();

} // namespace tolvek
