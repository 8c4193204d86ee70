#pragma once

// The application configuration: everything fixed before the first page command runs.

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <span>
#include <string>
#include <vector>

#include "core/error.h"
#include "shell/bridge_protocol.h"
#include "shell/embedded_file.h"
#include "shell/gobject_ptr.h"
#include "shell/page_policy.h"

namespace tolvek {

// The one window "main".
struct WindowConfig {
    std::string label = "main";
    // The page file it opens, looked up as "/" + page.
    std::string page = "index.html";
    std::string title = "TOLVEK";
    int width = 1040;
    int height = 640;
    int min_width = 900;
    int min_height = 560;
    // No system frame or title bar: the page draws its own.
    bool decorated = false;
    bool resizable = true;
    bool centred = true;
    // The window requests its page may make: close, minimise, start dragging, toggle maximised.
    std::vector<WindowRequest> permissions = {WindowRequest::close, WindowRequest::minimize,
                                              WindowRequest::start_dragging,
                                              WindowRequest::toggle_maximize};
};

struct AppConfig {
    // Also the name the single-instance rule is held under.
    std::string identifier = "dev.tolvek.launcher";
    WindowConfig window;
    std::string content_security_policy = std::string(page_content_security_policy);
    // The embedded page files, Brotli-compressed, keyed by path ("/index.html").
    std::span<const EmbeddedFile> page_files;
    // The window icon at every size that could be read, smallest first; empty when none could.
    std::vector<GObjectPtr<GdkPixbuf>> window_icons;
};

// What an executable brings to the configuration: its page files and its icons.
struct EmbeddedParts {
    std::span<const EmbeddedFile> page_files;
    std::span<const EmbeddedFile> icons;
};

// Builds the configuration. Fails when the page files lack the window's page. An icon that
// cannot be read is left out silently. Safe to run off the main thread.
Result<AppConfig> generated_context(const EmbeddedParts& parts);

// The body of the configuration thread: runs generated_context and leaves its result in `out`.
void context_thread_main(const EmbeddedParts& parts, Result<AppConfig>& out);

} // namespace tolvek
