#pragma once

// The window "main": a frameless GTK window holding the web view that shows the page, with the
// script bridge between the page and the command dispatcher.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <memory>
#include <string>

#include "commands/dispatcher.h"
#include "shell/app_config.h"
#include "shell/gobject_ptr.h"

namespace tolvek {

struct WindowLink;

// Lives on the GTK main thread from its creation until the GTK window is destroyed, and must be
// used there only. Commands reach it from their worker threads through the Window it hands to
// each call, which hands every request over to the main thread.
class MainWindow {
public:
    // Creates the window and its web view, shows it and starts loading the page. The
    // configuration and `dispatch` must outlive the window. `key` is this start's bridge key,
    // `bridge_script` the injected script's template.
    static MainWindow* create(GtkApplication* application, const AppConfig& config,
                              WebKitWebContext* context, std::string key,
                              std::string_view bridge_script, const DispatchContext& dispatch);
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    GtkWindow* gtk_window() const { return m_window; }
    WebKitWebView* web_view() const { return m_view; }

    // Brings the window back from the minimised state and gives it the keyboard focus.
    void bring_forward();

private:
    MainWindow(const AppConfig& config, std::string key, const DispatchContext& dispatch);
    ~MainWindow();

    // The page's script bridge: the message handler and the script that the page starts with.
    GObjectPtr<WebKitUserContentManager> make_bridge(std::string_view bridge_script);
    // What the window does about the web view's navigation, presses, loads, menus and requests.
    void connect_view_signals();
    void receive_message(std::string_view text);
    void carry_out(WindowRequest request);
    void start_dragging();
    void evaluate(const std::string& script);
    void deliver_event(std::string_view event, std::string_view payload);

    static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                  gpointer self);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer self);
    static gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer self);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
    static void on_destroy(GtkWidget*, gpointer self);

    friend struct WindowLink;
    friend class BridgeWindow;
    friend class BridgeAnswer;

    const AppConfig& m_config;
    const std::string m_key;
    const DispatchContext& m_dispatch;
    GtkWindow* m_window = nullptr;
    WebKitWebView* m_view = nullptr;
    std::shared_ptr<WindowLink> m_link;
    // Counts the page loads, so that an answer meant for an earlier page is dropped.
    std::uint64_t m_page_generation = 0;
    // The last button press on the web view, which a drag of the window starts from.
    struct Press {
        guint button = 0;
        double x_root = 0;
        double y_root = 0;
        guint32 time = 0;
    } m_last_press;
};

} // namespace tolvek
