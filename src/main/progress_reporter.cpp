#include "main/progress_reporter.h"

namespace tolvek {

ProgressSink progress_reporter(std::shared_ptr<Window> window) {
    return [window = std::move(window)](Progress progress) {
        // A lost report is not sent again; the next one may well arrive.
        (void)window->emit_progress(progress);
    };
}

} // namespace tolvek
