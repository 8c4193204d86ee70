// The window, driven as a player would: a real X server (Xvfb), a window manager (openbox), a
// session bus, the shell with the tests' page, which reports what it sees through the bridge.

#include <signal.h>

#include <X11/Xatom.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "app_process.h"
#include "support/temp_dir.h"
#include "x_display.h"

namespace tolvek::test {
namespace {

const std::string app_path = TOLVEK_WINDOW_TEST_APP;

// The processes under `pid` whose name is `name`.
std::vector<int> descendants_named(int pid, const std::string& name) {
    std::map<int, int> parent_of;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string id = entry.path().filename();
        if (id.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::string stat = read_text(entry.path() / "stat");
        std::size_t close = stat.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream rest(stat.substr(close + 2));
        char state = 0;
        int parent = 0;
        rest >> state >> parent;
        parent_of[std::stoi(id)] = parent;
    }
    std::vector<int> family{pid}, named;
    for (std::size_t i = 0; i < family.size(); ++i)
        for (const auto& [child, parent] : parent_of)
            if (parent == family[i]) {
                family.push_back(child);
                std::string comm = read_text("/proc/" + std::to_string(child) + "/comm");
                if (comm == name.substr(0, 15) + "\n")
                    named.push_back(child);
            }
    return named;
}

std::string namespace_of(int pid, const char* space) {
    std::error_code ec;
    return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/ns/" + space, ec)
        .string();
}
const std::string no_page_app_path = TOLVEK_WINDOW_TEST_NO_PAGE_APP;

class WindowTest : public TempDirTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_x.connected()) << "no X display";
        ASSERT_TRUE(m_x.window_manager_running()) << "no window manager";
    }

    std::map<std::string, std::string> app_env() const {
        // The GUI process keeps ASan's checks but not its leak report: GTK and WebKit keep
        // allocations until the process ends.
        std::string asan = "detect_leaks=0";
        if (const char* outer = std::getenv("ASAN_OPTIONS"))
            asan = std::string(outer) + ":" + asan;
        return {{"TOLVEK_HOME", (dir() / "game").string()}, {"ASAN_OPTIONS", asan}};
    }

    std::unique_ptr<AppProcess> start(std::vector<std::string> args = {}) {
        args.insert(args.begin(), app_path);
        return std::make_unique<AppProcess>(args, app_env(), dir());
    }

    // Starts the window and waits until its page has run its checks and the window is mapped
    // and focused.
    Window start_window(std::unique_ptr<AppProcess>& app) {
        app = start();
        EXPECT_TRUE(app->wait_for_line("report ready")) << app->err();
        Window window = None;
        EXPECT_TRUE(eventually([&] {
            std::vector<Window> windows = m_x.client_windows_of(app->pid());
            if (windows.size() != 1)
                return false;
            window = windows[0];
            return true;
        })) << "no window of the process";
        // The window manager takes a new window in by focusing it; a press that comes before
        // meets its click-to-focus grab and can lose events around it.
        EXPECT_TRUE(eventually([&] { return m_x.active_window() == window; }))
            << "the window was never focused";
        return window;
    }

    // Presses the page at a point given relative to the window; returns once the server has
    // handled the release.
    void press_page(Window window, int x, int y, unsigned button = 1) {
        Rect at = m_x.geometry(window);
        m_x.click(at.x + x, at.y + y, button);
    }

    // Presses the left button and waits until the page has seen the press, so that what the
    // page and the shell make of a press happens while the button is still down.
    void press_and_wait(AppProcess& app) {
        const std::size_t before = count_lines(app, "report pressed ");
        m_x.button(1, true);
        EXPECT_TRUE(eventually([&] { return count_lines(app, "report pressed ") > before; }))
            << "the page did not see the press";
    }

    // Presses the page's ping button and waits for its report: every input event sent before
    // has been handled by the page once it arrives.
    std::string ping(AppProcess& app, Window window) {
        const std::size_t before = count_lines(app, "report ping ");
        press_page(window, 100, 350);
        EXPECT_TRUE(eventually([&] { return count_lines(app, "report ping ") > before; }))
            << app.out() << app.err();
        std::istringstream lines(app.out());
        std::string line, last;
        while (std::getline(lines, line))
            if (line.starts_with("report ping "))
                last = line;
        return last;
    }

    static std::size_t count_lines(AppProcess& app, const std::string& prefix) {
        std::istringstream lines(app.out());
        std::string line;
        std::size_t count = 0;
        while (std::getline(lines, line))
            count += line.starts_with(prefix);
        return count;
    }

    bool hidden(Window window) { return m_x.has_state(window, "_NET_WM_STATE_HIDDEN"); }

    XDisplay m_x;
};

TEST_F(WindowTest, OpensOneFramelessCentredWindowThatKeepsItsSmallestSize) {
    std::unique_ptr<AppProcess> app;
    Window window = start_window(app);

    const Rect expected{(m_x.screen_width() - 1040) / 2, (m_x.screen_height() - 640) / 2, 1040,
                        640};
    EXPECT_EQ(m_x.geometry(window), expected);
    EXPECT_EQ(m_x.min_size(window), std::optional(std::pair(900, 560)));
    EXPECT_EQ(m_x.utf8_property(window, "_NET_WM_NAME"), "TOLVEK");
    // No frame of the window manager: no decorations asked for, none drawn.
    std::vector<long> motif = m_x.long_property(window, "_MOTIF_WM_HINTS",
                                                m_x.atom("_MOTIF_WM_HINTS"));
    ASSERT_GE(motif.size(), 3u);
    EXPECT_TRUE(motif[0] & 2) << "decorations flag";
    EXPECT_EQ(motif[2], 0) << "decorations";
    EXPECT_EQ(m_x.long_property(window, "_NET_FRAME_EXTENTS", XA_CARDINAL),
              (std::vector<long>{0, 0, 0, 0}));

    // The icon at every size drawn for it.
    std::vector<long> icon = m_x.long_property(window, "_NET_WM_ICON", XA_CARDINAL);
    std::vector<long> sizes;
    for (std::size_t at = 0; at + 1 < icon.size();
         at += 2 + static_cast<std::size_t>(icon[at] * icon[at + 1])) {
        EXPECT_EQ(icon[at], icon[at + 1]) << "square";
        sizes.push_back(icon[at]);
    }
    std::sort(sizes.begin(), sizes.end());
    EXPECT_EQ(sizes, (std::vector<long>{16, 24, 32, 48, 64, 256}));

    m_x.request_size(window, 500, 300);
    EXPECT_TRUE(eventually([&] {
        Rect now = m_x.geometry(window);
        return now.width == 900 && now.height == 560;
    })) << m_x.geometry(window).width
        << "x" << m_x.geometry(window).height;
    m_x.request_size(window, 1200, 700);
    EXPECT_TRUE(eventually([&] {
        Rect now = m_x.geometry(window);
        return now.width == 1200 && now.height == 700;
    }));
}

TEST_F(WindowTest, PageCallsAreAnsweredThroughTheBridge) {
    std::unique_ptr<AppProcess> app;
    start_window(app);
    EXPECT_EQ(app->wait_for_line("report shape"),
              "report shape invoke,listen,window frozen true window minimize,close inline false");

    // get_info is the real one: it names the home folder of the environment.
    std::optional<std::string> info = app->wait_for_line("report get_info ");
    ASSERT_TRUE(info);
    EXPECT_TRUE(info->starts_with("report get_info ok {\"home\":" + std::string("\"") +
                                  (dir() / "game").string() + "\""))
        << *info;

    const std::pair<const char*, const char*> unknown[] = {
        {"get_inf", "Command get_inf not found"},
        {"GET_INFO", "Command GET_INFO not found"},
        {"get_info ", "Command get_info  not found"},
        {"Command", "Command Command not found"},
    };
    for (const auto& [name, text] : unknown) {
        SCOPED_TRACE(name);
        EXPECT_EQ(app->wait_for_line("report unknown [" + std::string(name) + "] "),
                  "report unknown [" + std::string(name) + "] error string " + text);
    }

    const char* const bad_args[] = {
        "invalid args `on` for command `set_addon`: invalid type: string \"true\", expected a boolean",
        "invalid args `id` for command `set_addon`: command set_addon missing required key id",
        "invalid args `kind` for command `open_folder`: command open_folder missing required key kind",
        "invalid args `kind` for command `open_folder`: command open_folder missing required key kind",
    };
    for (std::size_t i = 0; i < std::size(bad_args); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(app->wait_for_line("report bad " + std::to_string(i) + " "),
                  "report bad " + std::to_string(i) + " error string " + bad_args[i]);
    }
}

TEST_F(WindowTest, MessagesWithoutTheKeyAreRefused) {
    std::unique_ptr<AppProcess> app;
    Window window = start_window(app);
    // Two calls of open_prism and a close request went without the key, an event came from
    // the page itself: only the keyed call ran, no event was heard, the window stays.
    EXPECT_EQ(app->wait_for_line("report forged "), "report forged open_prism ok 1 events 0");
    const std::string refused = "refused a page message: the message does not carry the bridge key";
    std::string err = app->err();
    std::size_t count = 0;
    for (std::size_t at = err.find(refused); at != std::string::npos;
         at = err.find(refused, at + 1))
        ++count;
    EXPECT_EQ(count, 3u) << err;
    EXPECT_EQ(ping(*app, window), "report ping tolvek://app/index.html");
    EXPECT_TRUE(app->running());
}

TEST_F(WindowTest, ProgressEventsArriveInOrderUntilTheListenerIsRemoved) {
    std::unique_ptr<AppProcess> app;
    start_window(app);
    EXPECT_EQ(app->wait_for_line("report progress "),
              "report progress ok \"prepared\" count 200 ordered true first "
              "{\"event\":\"progress\",\"payload\":{\"stage\":\"files\",\"text\":\"Обновляю "
              "mods/1\",\"done\":1,\"total\":200}}");
    EXPECT_EQ(app->wait_for_line("report after unlisten "), "report after unlisten 200");
}

TEST_F(WindowTest, PolicyRefusesInlineScriptAndPicturesOverHttp) {
    std::unique_ptr<AppProcess> app;
    start_window(app);
    EXPECT_EQ(app->wait_for_line("report violations "),
              "report violations img-src http://127.0.0.1:9/picture.png");
    EXPECT_TRUE(app->wait_for_line("report data image loaded"));
    EXPECT_TRUE(app->wait_for_line("report shape")->ends_with(" inline false"));
}

TEST_F(WindowTest, SecondStartBringsTheMinimisedWindowBackAndEnds) {
    std::unique_ptr<AppProcess> app;
    Window window = start_window(app);
    m_x.iconify(window);
    ASSERT_TRUE(eventually([&] { return hidden(window); }));

    std::unique_ptr<AppProcess> second = start({"--unknown-option", "some-file.txt"});
    EXPECT_EQ(second->wait_for_exit(), std::optional(0)) << second->err();
    EXPECT_TRUE(eventually([&] { return !hidden(window) && m_x.active_window() == window; }));
    EXPECT_EQ(m_x.client_windows_of(second->pid()).size(), 0u);
    EXPECT_EQ(m_x.client_windows_of(app->pid()), std::vector<Window>{window});
    // The arguments changed nothing: the same page, still answering.
    EXPECT_EQ(ping(*app, window), "report ping tolvek://app/index.html");
    EXPECT_EQ(count_lines(*app, "report ready"), 1u);
}

// A running copy that holds its name on the session bus but does not answer (here: stopped)
// cannot hold a second start up: the hand-over gives up after its own time-out, long before
// GLib's 25 seconds, and the second copy ends with exit code 0 without a window.
TEST_F(WindowTest, SecondStartWhileTheRunningCopyDoesNotAnswerEndsWithExitCode0) {
    std::unique_ptr<AppProcess> app;
    Window window = start_window(app);
    struct Stopped {
        explicit Stopped(pid_t stopped) : pid(stopped) {}
        ~Stopped() { ::kill(pid, SIGCONT); }
        pid_t pid;
    };
    ASSERT_EQ(::kill(app->pid(), SIGSTOP), 0);
    std::optional<Stopped> stopped;
    stopped.emplace(app->pid());

    const auto started = std::chrono::steady_clock::now();
    std::unique_ptr<AppProcess> second = start();
    EXPECT_EQ(second->wait_for_exit(), std::optional(0)) << second->err();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    EXPECT_EQ(second->out(), "");
    EXPECT_EQ(m_x.client_windows_of(second->pid()).size(), 0u);

    // Running again, the first copy goes on with its one window.
    stopped.reset();
    EXPECT_EQ(ping(*app, window), "report ping tolvek://app/index.html");
    EXPECT_EQ(m_x.client_windows_of(app->pid()), std::vector<Window>{window});
}

// The arguments of a start are not used, so GLib does not read them either: an option of its own
// does not turn the first start into a service without a window, nor print its help instead.
TEST_F(WindowTest, GLibOptionsOfAFirstStartChangeNothing) {
    for (const char* option : {"--gapplication-service", "--help"}) {
        SCOPED_TRACE(option);
        std::unique_ptr<AppProcess> app = start({option});
        EXPECT_TRUE(app->wait_for_line("report ready")) << app->err();
        EXPECT_TRUE(eventually([&] { return m_x.client_windows_of(app->pid()).size() == 1; }));
    }
}

TEST_F(WindowTest, TwoCopiesStartedTogetherOpenOneWindow) {
    std::unique_ptr<AppProcess> first = start();
    std::unique_ptr<AppProcess> second = start();
    // Whichever took the rule first runs; the other hands over and ends with exit code 0.
    ASSERT_TRUE(eventually([&] { return !first->running() || !second->running(); }));
    AppProcess& ended = first->running() ? *second : *first;
    AppProcess& running = first->running() ? *first : *second;
    EXPECT_EQ(ended.wait_for_exit(), std::optional(0)) << ended.err();
    EXPECT_TRUE(running.wait_for_line("report ready")) << running.err();
    EXPECT_TRUE(eventually([&] { return m_x.client_windows_of(running.pid()).size() == 1; }));
    EXPECT_EQ(ended.out(), "");
}

TEST_F(WindowTest, TheWebProcessRunsInItsSandbox) {
    std::unique_ptr<AppProcess> app;
    start_window(app);
    // WebKit's sandbox gives the web process a file system and process table of its own.
    std::vector<int> web = descendants_named(app->pid(), "WebKitWebProcess");
    ASSERT_EQ(web.size(), 1u);
    for (const char* space : {"mnt", "pid"}) {
        SCOPED_TRACE(space);
        EXPECT_NE(namespace_of(web[0], space), namespace_of(getpid(), space));
    }
}

TEST_F(WindowTest, PlayAndThePageButtonsReachTheWindow) {
    std::unique_ptr<AppProcess> app;
    Window window = start_window(app);

    // play's body asks its calling window to minimise.
    press_page(window, 100, 150);
    ASSERT_TRUE(eventually([&] { return hidden(window); }));
    EXPECT_EQ(start()->wait_for_exit(), std::optional(0));
    ASSERT_TRUE(eventually([&] { return !hidden(window); }));

    press_page(window, 300, 150);
    ASSERT_TRUE(eventually([&] { return hidden(window); }));
    EXPECT_EQ(start()->wait_for_exit(), std::optional(0));
    ASSERT_TRUE(eventually([&] { return !hidden(window); }));

    // Closing the window ends the program.
    press_page(window, 500, 150);
    EXPECT_EQ(app->wait_for_exit(), std::optional(0)) << app->err();
}

TEST_F(WindowTest, NothingButThePageOpensInTheWindow) {
    std::unique_ptr<AppProcess> app;
    Window window = start_window(app);
    press_page(window, 700, 150); // a link to https
    EXPECT_TRUE(app->wait_for_line("report pressed link"));
    press_page(window, 900, 150); // window.open
    EXPECT_EQ(app->wait_for_line("report opened "), "report opened null");
    press_page(window, 300, 350); // location.href = https
    EXPECT_TRUE(app->wait_for_line("report went"));
    EXPECT_EQ(ping(*app, window), "report ping tolvek://app/index.html");
    // A right press opens no menu.
    const std::size_t popups = m_x.mapped_popups();
    press_page(window, 100, 350, 3);
    EXPECT_TRUE(app->wait_for_line("report contextmenu"));
    EXPECT_EQ(ping(*app, window), "report ping tolvek://app/index.html");
    EXPECT_EQ(m_x.mapped_popups(), popups);
    EXPECT_EQ(m_x.client_windows_of(app->pid()), std::vector<Window>{window});
    EXPECT_EQ(count_lines(*app, "report ready"), 1u);
}

TEST_F(WindowTest, DragRegionMovesTheWindowAndADoublePressMaximisesIt) {
    std::unique_ptr<AppProcess> app;
    Window window = start_window(app);
    const Rect before = m_x.geometry(window);

    // A press on an element inside the marked bar moves nothing.
    m_x.move_pointer(before.x + 50, before.y + 20);
    press_and_wait(*app);
    m_x.move_pointer(before.x + 150, before.y + 120);
    m_x.button(1, false);
    ping(*app, window);
    EXPECT_EQ(m_x.geometry(window), before);

    // A press on the bar itself: the window follows the pointer once the move has begun.
    const int start_x = before.x + 500, start_y = before.y + 20;
    m_x.move_pointer(start_x, start_y);
    m_x.button(1, true);
    int step = 0;
    ASSERT_TRUE(eventually([&] {
        m_x.move_pointer(start_x + (++step % 2), start_y);
        return m_x.geometry(window).x != before.x;
    })) << "the window did not start moving";
    m_x.move_pointer(start_x + 80, start_y + 60);
    EXPECT_TRUE(eventually([&] {
        const Rect now = m_x.geometry(window);
        return std::abs(now.x - before.x - 80) <= 2 && std::abs(now.y - before.y - 60) <= 2;
    }));
    m_x.button(1, false);
    // The move has ended once the window manager lets go of the pointer.
    EXPECT_TRUE(eventually([&] { return !m_x.pointer_grabbed(); }));
    const Rect moved = m_x.geometry(window);
    EXPECT_NEAR(moved.x - before.x, 80, 2);
    EXPECT_NEAR(moved.y - before.y, 60, 2);

    const int bar_x = moved.x + 500, bar_y = moved.y + 20;
    m_x.double_click(bar_x, bar_y);
    // Maximised: the state is set and the window has grown to the screen's width.
    ASSERT_TRUE(eventually([&] {
        return m_x.has_state(window, "_NET_WM_STATE_MAXIMIZED_VERT") &&
               m_x.geometry(window).width == m_x.screen_width();
    }));
    // The page has been laid out for the new size once it answers a press.
    EXPECT_EQ(ping(*app, window), "report ping tolvek://app/index.html");
}

TEST_F(WindowTest, ThePressAtTheEdgeResizesTheFramelessWindow) {
    std::unique_ptr<AppProcess> app;
    Window window = start_window(app);
    const Rect before = m_x.geometry(window);
    // The bottom right corner, 2 pixels inside.
    const int start_x = before.x + before.width - 2, start_y = before.y + before.height - 2;
    m_x.move_pointer(start_x, start_y);
    m_x.button(1, true);
    int step = 0;
    ASSERT_TRUE(eventually([&] {
        m_x.move_pointer(start_x + 1 + (++step % 2), start_y + 1);
        return m_x.geometry(window).width != before.width;
    })) << "the window did not start resizing";
    m_x.move_pointer(start_x + 100, start_y + 50);
    EXPECT_TRUE(eventually([&] {
        const Rect now = m_x.geometry(window);
        return std::abs(now.width - before.width - 100) <= 3 &&
               std::abs(now.height - before.height - 50) <= 3;
    }));
    m_x.button(1, false);
    EXPECT_TRUE(eventually([&] { return !m_x.pointer_grabbed(); }));
    // Read once the resize has ended: the release changes nothing.
    const Rect resized = m_x.geometry(window);
    EXPECT_NEAR(resized.width - before.width, 100, 3);
    EXPECT_NEAR(resized.height - before.height, 50, 3);
    EXPECT_EQ(resized.x, before.x);
    EXPECT_EQ(resized.y, before.y);
    // A press further inside reaches the page.
    EXPECT_EQ(ping(*app, window), "report ping tolvek://app/index.html");
}

TEST_F(WindowTest, StartUpFailuresEndWithExitCode101) {
    struct Case {
        const char* name;
        std::string path;
        std::map<std::string, std::string> env;
        std::string err;
    };
    std::map<std::string, std::string> no_display = app_env();
    no_display["DISPLAY"] = "";
    no_display["WAYLAND_DISPLAY"] = "";
    const Case cases[] = {
        {"no display", app_path, no_display, "TOLVEK failed to start: cannot open display\n"},
        {"no page", no_page_app_path, app_env(),
         "TOLVEK: creating the application configuration failed\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppProcess app({c.path}, c.env, dir());
        EXPECT_EQ(app.wait_for_exit(), std::optional(101));
        EXPECT_EQ(app.err(), c.err);
        EXPECT_EQ(app.out(), "");
    }
}

} // namespace
} // namespace tolvek::test
