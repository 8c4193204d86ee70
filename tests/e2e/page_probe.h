#pragma once

// The test build of the launcher whose page a test can ask where things are
// (page_probe_main.cpp): the real page and commands, laid out and drawn by the real web view.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app_process.h"
#include "x_display.h"

namespace tolvek::test {

// A box of the page in page pixels (the window's pixels: the page fills the window).
struct Box {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    double bottom() const { return y + height; }
    double right() const { return x + width; }
    // The whole pixels inside the box, `inset` pixels in from each edge.
    Rect inner(int inset = 0) const;
};

class PageProbe {
public:
    // Starts the probe build with this process's environment changed by `env`; its output goes
    // under `folder`.
    PageProbe(const std::map<std::string, std::string>& env, const std::filesystem::path& folder);

    AppProcess& app() { return *m_app; }
    // Both outputs, for failure messages.
    std::string log() const;

    // Runs `body`, the body of a script function on one line, in the page; its value as JSON
    // text. Nothing when it threw, when there is no page yet or when no answer came within the
    // guard time; last_error() says which.
    std::optional<std::string> run(const std::string& body);
    const std::string& last_error() const { return m_error; }
    // Runs the script expression `condition` until it is true; false after `limit`.
    bool wait_until(const std::string& condition, std::chrono::seconds limit = window_guard_time);

    // The boxes of the elements that `selectors` name (name, CSS selector), for those that are
    // there and visible; "viewport" is the window's inner size.
    std::map<std::string, Box> boxes(
        const std::vector<std::pair<std::string, std::string>>& selectors);

private:
    std::unique_ptr<AppProcess> m_app;
    std::uint64_t m_sent = 0;
    std::string m_error;
};

// The probe build's window on the X server: found once it is mapped and focused.
class ProbeWindow {
public:
    ProbeWindow(XDisplay& x, const std::map<std::string, std::string>& env,
                const std::filesystem::path& folder);

    // False when no window of the probe's came up; the test has failed then.
    bool found() const { return m_window != None; }
    PageProbe& page() { return m_probe; }
    Window window() const { return m_window; }

    // Asks for a new inner size and waits until the page has it.
    bool resize(int width, int height);
    // A box of the page on the screen.
    Rect on_screen(const Rect& box);
    // What the screen shows of `box`, `inset` pixels in from its edges.
    Picture look(const Box& box, int inset = 0);
    // The whole window as the screen shows it.
    Picture look();
    // Waits until the screen's picture of `box` holds still (nothing in it is moving).
    bool still(const Box& box);

private:
    XDisplay& m_x;
    PageProbe m_probe;
    Window m_window = None;
};

// The text of `value` as a JSON string.
std::string js_string(const std::string& value);

} // namespace tolvek::test
