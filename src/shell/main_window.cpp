#include "shell/main_window.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <optional>
#include <utility>

#include "commands/progress_reporter.h"
#include "shell/page_scheme.h"

namespace tolvek {

// What the commands' side holds of the window: `window` is read and cleared on the main thread
// only; `open` may be read anywhere.
struct WindowLink {
    // Goes false in the window's destructor. Reading true off the main thread promises nothing, as
    // the window may close right after; the test of `window` on the main thread decides.
    std::atomic<bool> open{true};
    MainWindow* window = nullptr;
};

namespace {

constexpr const char* message_handler_name = "tolvek";

// Runs `work` later on the GTK main thread, in the order of the calls. Not
// g_main_context_invoke: from another thread it runs the function on the calling thread
// whenever it can take the default context over, which it can between two iterations of the
// main loop.
void on_main_thread(std::function<void()> work) {
    GSource* source = g_idle_source_new();
    // An idle source starts at a lower priority, where redraws and other events would go first.
    // Sources of equal priority run in the order they were attached, which keeps the order of the
    // calls.
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(work)),
        [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    // The context takes its own reference here, so ours can go. The function object is deleted by
    // the destroy notify once the source is removed.
    g_source_attach(source, g_main_context_default());
    g_source_unref(source);
}

// JavascriptResult is the only form this web view's version gives script messages in.
std::string message_text(WebKitJavascriptResult* result) {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    G_GNUC_END_IGNORE_DEPRECATIONS
    if (!jsc_value_is_string(value))
        return {};
    // The text is a fresh allocation that must be released with g_free, hence the copy into a
    // std::string first.
    char* text = jsc_value_to_string(value);
    std::string out = text ? text : "";
    g_free(text);
    return out;
}

} // namespace

// The calling window of a command: each request goes over to the main thread and is dropped
// there when the window has gone meanwhile.
class BridgeWindow final : public Window {
public:
    explicit BridgeWindow(std::shared_ptr<WindowLink> link) : m_link(std::move(link)) {}

    Result<void> emit_progress(const Progress& progress) override {
        if (!m_link->open.load())
            return fail("the window is closed");
        // The JSON is made on the calling thread, so the queued work owns its text and does not
        // refer to `progress` later. Success therefore means queued: the event is still dropped if
        // the window closes before the work runs.
        on_main_thread([link = m_link, payload = progress_json(progress)] {
            if (link->window)
                link->window->deliver_event("progress", payload);
        });
        return {};
    }
    void minimize() override { request(WindowRequest::minimize); }
    void close() override { request(WindowRequest::close); }

private:
    void request(WindowRequest request) {
        on_main_thread([link = m_link, request] {
            if (link->window)
                link->window->carry_out(request);
        });
    }

    std::shared_ptr<WindowLink> m_link;
};

// Answers one page call by script in the page that made it; a page loaded since then gets
// nothing.
class BridgeAnswer final : public AnswerChannel {
public:
    BridgeAnswer(std::shared_ptr<WindowLink> link, std::uint64_t id, std::uint64_t generation)
        : m_link(std::move(link)), m_id(id), m_generation(generation) {}

    void resolve(std::string json) override { answer(std::move(json)); }
    void reject(std::string text) override { answer(fail(std::move(text))); }

private:
    void answer(Result<std::string> result) {
        on_main_thread(
            [link = m_link, id = m_id, generation = m_generation, result = std::move(result)] {
                MainWindow* window = link->window;
                if (window && window->m_page_generation == generation)
                    window->evaluate(answer_script(window->m_key, id, result));
            });
    }

    std::shared_ptr<WindowLink> m_link;
    std::uint64_t m_id;
    std::uint64_t m_generation;
};

MainWindow::MainWindow(const AppConfig& config, std::string key, const DispatchContext& dispatch)
    : m_config(config), m_key(std::move(key)), m_dispatch(dispatch),
      m_link(std::make_shared<WindowLink>()) {
    m_link->window = this;
}

// Runs on the main thread, like the queued work that tests `window`, so that work sees either a
// whole window or null. The link itself lives on for as long as a command holds a BridgeWindow or
// BridgeAnswer.
MainWindow::~MainWindow() {
    m_link->open.store(false);
    m_link->window = nullptr;
}

namespace {

// The top-level window as its configuration shapes it, with the program's icons.
GtkWindow* make_gtk_window(GtkApplication* application, const AppConfig& config) {
    const WindowConfig& shape = config.window;
    GtkWindow* window = GTK_WINDOW(gtk_application_window_new(application));
    gtk_window_set_title(window, shape.title.c_str());
    gtk_window_set_role(window, shape.label.c_str());
    gtk_window_set_default_size(window, shape.width, shape.height);
    GdkGeometry geometry{};
    geometry.min_width = shape.min_width;
    geometry.min_height = shape.min_height;
    gtk_window_set_geometry_hints(window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
    gtk_window_set_decorated(window, shape.decorated);
    gtk_window_set_resizable(window, shape.resizable);
    if (shape.centred)
        gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    if (!config.window_icons.empty()) {
        GList* icons = nullptr;
        for (const GObjectPtr<GdkPixbuf>& icon : config.window_icons)
            icons = g_list_append(icons, icon.get());
        gtk_window_set_icon_list(window, icons);
        g_list_free(icons);
    }
    return window;
}

// What the web view may do: no developer tools, no windows opened by script, no gestures or page
// cache, and drawing without the GPU.
GObjectPtr<WebKitSettings> make_web_settings() {
    return GObjectPtr<WebKitSettings>(webkit_settings_new_with_settings(
        "enable-developer-extras", FALSE, "javascript-can-open-windows-automatically", FALSE,
        "enable-back-forward-navigation-gestures", FALSE, "enable-page-cache", FALSE,
        "hardware-acceleration-policy", WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER, nullptr));
}

} // namespace

MainWindow* MainWindow::create(GtkApplication* application, const AppConfig& config,
                               WebKitWebContext* context, std::string key,
                               std::string_view bridge_script, const DispatchContext& dispatch) {
    auto* self = new MainWindow(config, std::move(key), dispatch);
    self->m_window = make_gtk_window(application, config);
    g_signal_connect(self->m_window, "destroy", G_CALLBACK(on_destroy), self);

    const GObjectPtr<WebKitUserContentManager> content = self->make_bridge(bridge_script);
    const GObjectPtr<WebKitSettings> settings = make_web_settings();
    self->m_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                                "user-content-manager", content.get(), "settings",
                                                settings.get(), nullptr));
    self->connect_view_signals();
    gtk_container_add(GTK_CONTAINER(self->m_window), GTK_WIDGET(self->m_view));

    const std::string page = std::string(page_origin) + "/" + config.window.page;
    webkit_web_view_load_uri(self->m_view, page.c_str());
    gtk_widget_show_all(GTK_WIDGET(self->m_window));
    return self;
}

GObjectPtr<WebKitUserContentManager> MainWindow::make_bridge(std::string_view bridge_script) {
    GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
    g_signal_connect(content.get(),
                     (std::string("script-message-received::") + message_handler_name).c_str(),
                     G_CALLBACK(on_script_message), this);
    webkit_user_content_manager_register_script_message_handler(content.get(),
                                                                message_handler_name);
    // The bridge's script, with this start's key, goes into the page's own frame only.
    const std::string script = bridge_user_script(bridge_script, m_key);
    const std::string allowed = std::string(page_origin) + "/*";
    const char* const allow_list[] = {allowed.c_str(), nullptr};
    WebKitUserScript* user_script = webkit_user_script_new(
        script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
    webkit_user_content_manager_add_script(content.get(), user_script);
    webkit_user_script_unref(user_script);
    return content;
}

void MainWindow::connect_view_signals() {
    g_signal_connect(m_view, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(m_view, "button-press-event", G_CALLBACK(on_button_press), this);
    g_signal_connect(m_view, "load-changed", G_CALLBACK(on_load_changed), this);
    // No context menu, and so no way to the inspector either.
    g_signal_connect(m_view, "context-menu",
                     G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                    WebKitHitTestResult*, gpointer) -> gboolean { return TRUE; }),
                     nullptr);
    // The page asks for no permission; every request (location, camera, notifications) is
    // refused.
    g_signal_connect(
        m_view, "permission-request",
        G_CALLBACK(+[](WebKitWebView*, WebKitPermissionRequest* request, gpointer) -> gboolean {
            webkit_permission_request_deny(request);
            return TRUE;
        }),
        nullptr);
}

void MainWindow::bring_forward() {
    gtk_window_deiconify(m_window);
    gtk_window_present(m_window);
}

// Takes one message of the page, on the main thread. One that read_bridge_message refuses is
// logged and gets no answer; a window request gets none either. Only a command call carries an id
// to answer to.
void MainWindow::receive_message(std::string_view text) {
    Result<BridgeMessage> message = read_bridge_message(text, m_key);
    if (!message) {
        g_warning("refused a page message: %s", message.error().text.c_str());
        return;
    }
    if (auto* window_message = std::get_if<WindowMessage>(&*message)) {
        carry_out(window_message->request);
        return;
    }
    auto& invoke = std::get<InvokeMessage>(*message);
    g_debug("page call %s", invoke.command.c_str());
    Call call;
    // Copied, not moved like the arguments: the name is needed again below if no handler takes the
    // call.
    call.command = invoke.command;
    call.args = std::move(invoke.args);
    call.window = std::make_shared<BridgeWindow>(m_link);
    // The generation is fixed now, while the calling page is still the loaded one.
    call.answer = std::make_unique<BridgeAnswer>(m_link, invoke.id, m_page_generation);
    // The call, with its answer channel, has been moved away by this point, so the refusal is
    // written straight to the page. That needs no queueing, as this already is the main thread.
    if (!invoke_handler(std::move(call), m_dispatch))
        evaluate(answer_script(m_key, invoke.id, fail(command_not_found_text(invoke.command))));
}

// The common gate for requests from the page and from commands: one that the window's configured
// permissions do not list is ignored silently.
void MainWindow::carry_out(WindowRequest request) {
    const std::vector<WindowRequest>& allowed = m_config.window.permissions;
    if (std::find(allowed.begin(), allowed.end(), request) == allowed.end())
        return;
    switch (request) {
    case WindowRequest::minimize:
        gtk_window_iconify(m_window);
        break;
    case WindowRequest::close:
        // GTK closes the window later from the main loop, so this object is still alive when the
        // call returns. The destroy signal then deletes it.
        gtk_window_close(m_window);
        break;
    case WindowRequest::start_dragging:
        start_dragging();
        break;
    case WindowRequest::toggle_maximize:
        if (gtk_window_is_maximized(m_window))
            gtk_window_unmaximize(m_window);
        else
            gtk_window_maximize(m_window);
        break;
    }
}

void MainWindow::start_dragging() {
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(m_window));
    if (!surface || m_last_press.button != 1)
        return;
    GdkDevice* pointer = gdk_seat_get_pointer(
        gdk_display_get_default_seat(gdk_window_get_display(surface)));
    GdkModifierType state{};
    gdk_window_get_device_position(surface, pointer, nullptr, nullptr, &state);
    // The press was a click that has ended already: nothing to drag.
    if (!(state & GDK_BUTTON1_MASK))
        return;
    gint x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(m_window, 1, x, y, m_last_press.time);
}

// Must run on the main thread. No callback is given, so the script's result and its errors are not
// reported back.
void MainWindow::evaluate(const std::string& script) {
    webkit_web_view_evaluate_javascript(m_view, script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
}

void MainWindow::deliver_event(std::string_view event, std::string_view payload) {
    evaluate(event_script(m_key, event, payload));
}

void MainWindow::on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                   gpointer self) {
    static_cast<MainWindow*>(self)->receive_message(message_text(result));
}

gboolean MainWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                      WebKitPolicyDecisionType type, gpointer) {
    switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
        // The window shows the page files and nothing else: a link or a script that tries to
        // load another address opens nothing.
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        // The closing slash matters: without it, an address whose host merely begins with the
        // origin's text would match too.
        const std::string prefix = std::string(page_origin) + "/";
        if (uri && std::string_view(uri).starts_with(prefix))
            webkit_policy_decision_use(decision);
        else
            webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
        webkit_policy_decision_ignore(decision);
        return TRUE;
    default:
        // False leaves the other decisions, such as those on responses, to WebKit's default
        // handling.
        return FALSE;
    }
}

namespace {

// Without a system frame the window has no borders to take hold of: a left press this close to
// its edge resizes it instead of reaching the page.
constexpr double resize_border = 5;

// Gives the edge or corner under the press, or nothing when the press belongs to the page. In a
// window 800 wide, x below 5 is the left border and x from 795 on the right one.
std::optional<GdkWindowEdge> resize_edge(GtkWindow* window, const GdkEventButton& press) {
    if (!gtk_window_get_resizable(window) || gtk_window_is_maximized(window))
        return std::nullopt;
    const double width = gtk_widget_get_allocated_width(GTK_WIDGET(window));
    const double height = gtk_widget_get_allocated_height(GTK_WIDGET(window));
    const bool left = press.x < resize_border, right = press.x >= width - resize_border;
    const bool top = press.y < resize_border, bottom = press.y >= height - resize_border;
    // Corners are tested before sides: a press at (2, 3) is both top and left, and would otherwise
    // count as top alone.
    if (top && left)
        return GDK_WINDOW_EDGE_NORTH_WEST;
    if (top && right)
        return GDK_WINDOW_EDGE_NORTH_EAST;
    if (bottom && left)
        return GDK_WINDOW_EDGE_SOUTH_WEST;
    if (bottom && right)
        return GDK_WINDOW_EDGE_SOUTH_EAST;
    if (top)
        return GDK_WINDOW_EDGE_NORTH;
    if (bottom)
        return GDK_WINDOW_EDGE_SOUTH;
    if (left)
        return GDK_WINDOW_EDGE_WEST;
    if (right)
        return GDK_WINDOW_EDGE_EAST;
    return std::nullopt;
}

} // namespace

gboolean MainWindow::on_button_press(GtkWidget*, GdkEventButton* event, gpointer self) {
    auto* window = static_cast<MainWindow*>(self);
    window->m_last_press = {event->button, event->x_root, event->y_root, event->time};
    if (event->type == GDK_BUTTON_PRESS && event->button == 1) {
        if (std::optional<GdkWindowEdge> edge = resize_edge(window->m_window, *event)) {
            gtk_window_begin_resize_drag(window->m_window, *edge, 1,
                                         static_cast<gint>(event->x_root),
                                         static_cast<gint>(event->y_root), event->time);
            return TRUE;
        }
    }
    return FALSE;
}

void MainWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
    g_debug("page load %s", event == WEBKIT_LOAD_STARTED     ? "started"
                            : event == WEBKIT_LOAD_COMMITTED ? "committed"
                            : event == WEBKIT_LOAD_FINISHED  ? "finished"
                                                             : "redirected");
    if (event == WEBKIT_LOAD_COMMITTED)
        ++static_cast<MainWindow*>(self)->m_page_generation;
}

void MainWindow::on_destroy(GtkWidget*, gpointer self) {
    delete static_cast<MainWindow*>(self);
}

} // namespace tolvek
