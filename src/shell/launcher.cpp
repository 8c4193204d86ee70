#include "shell/launcher.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>

#include "platform/platform.h"
#include "shell/main_window.h"
#include "shell/page_scheme.h"

namespace tolvek {

namespace {

constexpr std::size_t configuration_stack_bytes = 8 * 1024 * 1024;
// How long a second copy waits for the running one to take the hand-over.
constexpr std::chrono::milliseconds hand_over_time{10'000};
constexpr const char* configuration_failed_text =
    "TOLVEK: creating the application configuration failed";

// The program-wide shell, set up before anything else.
struct Shell {
    std::string key;
    std::string_view bridge_script;
    DispatchContext dispatch;
    std::optional<AppConfig> config;
    GtkApplication* application = nullptr;
    WebKitWebContext* web_context = nullptr;
    MainWindow* window = nullptr;
};

Shell* the_shell = nullptr;

[[noreturn]] void stop(std::string_view text) {
    std::cerr << text << std::endl;
    std::fflush(stdout);
    std::_Exit(startup_failure_exit_code);
}

WebKitWebContext* make_web_context(const AppConfig& config) {
    // Nothing of the page is kept on disk: no cookies, cache or local storage survive a start.
    WebKitWebContext* context = webkit_web_context_new_ephemeral();
    // A memory cache, so that the page's script and style sheet, asked for early by the page's
    // preload header, are kept for the page instead of being fetched again.
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
    // Add-on pictures come from the internet: the web process runs in its sandbox.
    webkit_web_context_set_sandbox_enabled(context, TRUE);
    register_page_scheme(context, config);
    return context;
}

void open_main_window(Shell& shell) {
    if (!shell.web_context)
        shell.web_context = make_web_context(*shell.config);
    shell.window = MainWindow::create(shell.application, *shell.config, shell.web_context,
                                      shell.key, shell.bridge_script, shell.dispatch);
    g_signal_connect(
        shell.window->gtk_window(), "destroy",
        G_CALLBACK(+[](GtkWidget*, gpointer data) { static_cast<Shell*>(data)->window = nullptr; }),
        &shell);
    g_debug("window shown, page loading");
}

// The single-instance callback as GApplication calls it: the first start of this copy opens
// the window; every later one comes from a second copy.
int on_second_instance_call(GApplication* application, GApplicationCommandLine* command_line,
                            gpointer data) {
    Shell& shell = *static_cast<Shell*>(data);
    if (!shell.window && !g_application_command_line_get_is_remote(command_line)) {
        open_main_window(shell);
        return 0;
    }
    std::vector<std::string> args;
    gchar** argv = g_application_command_line_get_arguments(command_line, nullptr);
    for (gchar** arg = argv; arg && *arg; ++arg)
        args.emplace_back(*arg);
    g_strfreev(argv);
    const gchar* cwd = g_application_command_line_get_cwd(command_line);
    on_second_instance(application, args, cwd ? cwd : "");
    return 0;
}

// A second copy's hand-over arrives as an activation: the second copy sends no arguments, since
// they change nothing.
void on_activate(GApplication* application, gpointer) {
    on_second_instance(application, {}, "");
}

using Clock = std::chrono::steady_clock;

int milliseconds_left(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                            Clock::now());
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 1));
}

// The object path GApplication exports an identifier under: "/" and the identifier with its dots
// as slashes and its dashes as underscores.
std::string application_object_path(const std::string& identifier) {
    std::string path = "/" + identifier;
    for (char& c : path) {
        if (c == '.')
            c = '/';
        else if (c == '-')
            c = '_';
    }
    return path;
}

// Whether a copy holds the identifier's name on the session bus. The bus itself answers, so this
// never waits on that copy; a failed question counts as no.
bool name_is_held(GDBusConnection* bus, const std::string& identifier, Clock::time_point deadline) {
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new("(s)", identifier.c_str()), G_VARIANT_TYPE("(b)"),
        G_DBUS_CALL_FLAGS_NONE, milliseconds_left(deadline), nullptr, nullptr);
    if (!reply)
        return false;
    gboolean held = FALSE;
    g_variant_get(reply, "(b)", &held);
    g_variant_unref(reply);
    return held;
}

// Asks the running copy to bring its window forward, passing on what lets it take the foreground,
// and waits for its answer until `deadline`. Whether it answered changes nothing for the caller.
void hand_over(GDBusConnection* bus, const std::string& identifier, Clock::time_point deadline) {
    GVariantBuilder platform_data;
    g_variant_builder_init(&platform_data, G_VARIANT_TYPE("a{sv}"));
    if (const char* startup_id = g_getenv("DESKTOP_STARTUP_ID"))
        g_variant_builder_add(&platform_data, "{sv}", "desktop-startup-id",
                              g_variant_new_string(startup_id));
    if (const char* token = g_getenv("XDG_ACTIVATION_TOKEN"))
        g_variant_builder_add(&platform_data, "{sv}", "activation-token",
                              g_variant_new_string(token));
    GVariant* reply = g_dbus_connection_call_sync(
        bus, identifier.c_str(), application_object_path(identifier).c_str(), "org.gtk.Application",
        "Activate", g_variant_new("(a{sv})", &platform_data), nullptr,
        G_DBUS_CALL_FLAGS_NO_AUTO_START, milliseconds_left(deadline), nullptr, nullptr);
    if (reply)
        g_variant_unref(reply);
}

[[noreturn]] void end_second_copy() {
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(0);
}

} // namespace

void on_second_instance(GApplication*, const std::vector<std::string>&, const std::string&) {
    if (the_shell && the_shell->window)
        the_shell->window->bring_forward();
}

int run_launcher(const LauncherParts& parts) {
    g_debug("start-up");
    // 1. The shell with its defaults, and this start's bridge key.
    static Shell shell;
    the_shell = &shell;
    Result<std::string> key = make_bridge_key();
    if (!key)
        stop("TOLVEK failed to start: " + key.error().text);
    shell.key = std::move(*key);
    if (!parts.bridge_script.empty())
        shell.bridge_script = std::string_view(
            reinterpret_cast<const char*>(parts.bridge_script.front().bytes.data()),
            parts.bridge_script.front().bytes.size());

    // 2. The single-instance rule, held under the identifier once the shell runs.
    const AppConfig defaults;
    shell.application = gtk_application_new(defaults.identifier.c_str(),
                                            G_APPLICATION_HANDLES_COMMAND_LINE);
    g_signal_connect(shell.application, "command-line", G_CALLBACK(on_second_instance_call),
                     &shell);
    g_signal_connect(shell.application, "activate", G_CALLBACK(on_activate), nullptr);

    // 3. The page commands' handler.
    shell.dispatch = parts.dispatch;

    // 4. The configuration, built on a thread of its own.
    Result<AppConfig> config = fail("not built");
    Result<void> ran = platform::run_on_thread_with_stack(
        configuration_stack_bytes, [&] { context_thread_main(parts.embedded, config); });
    if (!ran)
        stop("unable to create thread with 8MiB stack");
    if (!config)
        stop(configuration_failed_text);
    shell.config = std::move(*config);
    g_debug("configuration built");

    // 5. The shell runs: the display, the rule, the window, the event loop.
    if (!gtk_init_check(nullptr, nullptr)) {
        const char* display = gdk_get_display_arg_name();
        stop(std::string("TOLVEK failed to start: cannot open display") +
             (display && *display ? std::string(" ") + display : std::string()));
    }
    g_debug("display open");
    // A copy that finds the rule held hands over and ends with exit code 0, whether or not the
    // running copy answered in time. GLib's own registration would wait for a running copy that
    // does not answer (its main thread stalled, the process stopped) without a limit of ours, so
    // the bus is asked first; registering settles only two copies that start together.
    const Clock::time_point hand_over_deadline = Clock::now() + hand_over_time;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus && name_is_held(bus, defaults.identifier, hand_over_deadline)) {
        hand_over(bus, defaults.identifier, hand_over_deadline);
        end_second_copy();
    }
    // The page is dark: what GTK draws for it (the list a drop-down opens, scroll bars) is too.
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
    GError* error = nullptr;
    if (!g_application_register(G_APPLICATION(shell.application), nullptr, &error)) {
        std::string text = error ? error->message : "unknown error";
        g_clear_error(&error);
        stop("TOLVEK failed to start: " + text);
    }
    g_debug("single-instance rule registered");
    if (g_application_get_is_remote(G_APPLICATION(shell.application))) {
        if (bus)
            hand_over(bus, defaults.identifier, Clock::now() + hand_over_time);
        end_second_copy();
    }
    // The arguments are not used, so GLib does not get to read them either: an option of its own
    // such as --gapplication-service would otherwise start a copy without a window.
    int status = g_application_run(G_APPLICATION(shell.application), 0, nullptr);
    // The window is closed: the process ends now, and with it every command still running.
    // Static objects are not torn down under tasks that may still use them.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
}

} // namespace tolvek
