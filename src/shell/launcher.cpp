#include "shell/launcher.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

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
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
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
    g_signal_connect(shell.window->gtk_window(), "destroy",
                     G_CALLBACK(+[](GtkWidget*, gpointer data) {
                         static_cast<Shell*>(data)->window = nullptr;
                     }),
                     &shell);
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

} // namespace

void on_second_instance(GApplication*, const std::vector<std::string>&, const std::string&) {
    if (the_shell && the_shell->window)
        the_shell->window->bring_forward();
}

int run_launcher(int argc, char** argv, const LauncherParts& parts) {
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

    // 5. The shell runs: the display, the rule, the window, the event loop.
    if (!gtk_init_check(nullptr, nullptr)) {
        const char* display = gdk_get_display_arg_name();
        stop(std::string("TOLVEK failed to start: cannot open display") +
             (display && *display ? std::string(" ") + display : std::string()));
    }
    // The page is dark: what GTK draws for it (the list a drop-down opens, scroll bars) is too.
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
    GError* error = nullptr;
    if (!g_application_register(G_APPLICATION(shell.application), nullptr, &error)) {
        std::string text = error ? error->message : "unknown error";
        g_clear_error(&error);
        stop("TOLVEK failed to start: " + text);
    }
    const bool second_copy = g_application_get_is_remote(G_APPLICATION(shell.application));
    int status = g_application_run(G_APPLICATION(shell.application), argc, argv);
    // A second copy has handed over (or could not reach the first one): it ends quietly.
    if (second_copy)
        status = 0;
    // The window is closed: the process ends now, and with it every command still running.
    // Static objects are not torn down under tasks that may still use them.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
}

} // namespace tolvek
