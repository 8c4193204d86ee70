// The launcher as players get it (its page, its commands, its window), with one way in for the
// tests: each line on the standard input is the body of a script function, run in the page as the
// web view lays it out and draws it. Its value comes back on the standard output as the line
// "= N JSON" (N counts the input lines from 1), or "! N TEXT" when it threw or there is no page
// yet. A promise is waited for.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "shell/launcher.h"

namespace {

std::uint64_t lines_read = 0;

void answer(char mark, std::uint64_t line, const std::string& text) {
    std::string out = std::string(1, mark) + " " + std::to_string(line) + " ";
    // One line per answer, whatever the text holds.
    for (char c : text)
        out += c == '\n' ? ' ' : c;
    out += '\n';
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
}

WebKitWebView* page_view() {
    WebKitWebView* found = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* each = windows; each && !found; each = each->next) {
        if (!GTK_IS_BIN(each->data))
            continue;
        GtkWidget* child = gtk_bin_get_child(GTK_BIN(each->data));
        if (child && WEBKIT_IS_WEB_VIEW(child))
            found = WEBKIT_WEB_VIEW(child);
    }
    g_list_free(windows);
    return found;
}

void finished(GObject* view, GAsyncResult* result, gpointer data) {
    const auto line = static_cast<std::uint64_t>(GPOINTER_TO_SIZE(data));
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view),
                                                                            result, &error);
    if (!value) {
        answer('!', line, error ? error->message : "no value");
        g_clear_error(&error);
        return;
    }
    char* json = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
    answer('=', line, json ? json : "null");
    g_free(json);
    g_object_unref(value);
}

void run(const std::string& body) {
    const std::uint64_t line = ++lines_read;
    WebKitWebView* view = page_view();
    if (!view) {
        answer('!', line, "no page");
        return;
    }
    webkit_web_view_call_async_javascript_function(
        view, body.c_str(), static_cast<gssize>(body.size()), nullptr, nullptr, nullptr, nullptr,
        finished, GSIZE_TO_POINTER(static_cast<gsize>(line)));
}

gboolean on_input(GIOChannel* channel, GIOCondition, gpointer) {
    // Every whole line that has arrived, including those read ahead into the channel's buffer.
    do {
        gchar* text = nullptr;
        gsize length = 0;
        const GIOStatus status = g_io_channel_read_line(channel, &text, &length, nullptr, nullptr);
        if (status == G_IO_STATUS_AGAIN)
            return TRUE;
        if (status != G_IO_STATUS_NORMAL) {
            g_free(text);
            return FALSE;
        }
        std::string body(text, length);
        g_free(text);
        while (!body.empty() && (body.back() == '\n' || body.back() == '\r'))
            body.pop_back();
        run(body);
    } while (g_io_channel_get_buffer_condition(channel) & G_IO_IN);
    return TRUE;
}

} // namespace

int main() {
    GIOChannel* input = g_io_channel_unix_new(0);
    g_io_channel_set_encoding(input, nullptr, nullptr);
    g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), on_input, nullptr);

    tolvek::LauncherParts parts;
    parts.embedded = {tolvek::embedded_page_files(), tolvek::embedded_icons()};
    parts.bridge_script = tolvek::embedded_bridge_script();
    return tolvek::run_launcher(parts);
}
