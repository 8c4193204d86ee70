#pragma once

#include "core/error.h"
#include "core/progress.h"

namespace tolvek {

// The window whose page made a call, as the commands see it. The shell implements it with the
// real window; tolvek-invoke with its standard error.
class Window {
public:
    virtual ~Window() = default;
    // Sends the event "progress" with the record's JSON form to every listener.
    virtual Result<void> emit_progress(const Progress& progress) = 0;
    virtual void minimize() = 0;
    virtual void close() = 0;
};

} // namespace tolvek
