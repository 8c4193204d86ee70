// The window benchmarks' anchor: a bare GTK 3 + WebKitGTK 4.1 window with the toolkit's defaults
// (default web context, settings and sandbox), the launcher's window size, and a page given as a
// string whose one script posts one message at once. Prints "page call bare" on the error output
// when the message arrives, as the launcher's shell prints its page's first call.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>

namespace {

constexpr const char* page =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>bare</title>"
    "</head><body><p>bare</p><script>"
    "window.webkit.messageHandlers.bare.postMessage(\"get_info\");"
    "</script></body></html>";

void on_message(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer) {
    std::fputs("page call bare\n", stderr);
    std::fflush(stderr);
}

} // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "bare");
    gtk_window_set_default_size(GTK_WINDOW(window), 1040, 640);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    g_signal_connect(content, "script-message-received::bare", G_CALLBACK(on_message), nullptr);
    webkit_user_content_manager_register_script_message_handler(content, "bare");
    GtkWidget* view = webkit_web_view_new_with_user_content_manager(content);
    g_object_unref(content);
    gtk_container_add(GTK_CONTAINER(window), view);

    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), page, "about:blank");
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
