#pragma once

// What the window tests ask of the X server: the windows the window manager lists, their
// geometry, hints and state, and input through the XTest extension.

#include <X11/Xlib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tolvek::test {

struct Pixel {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    bool operator==(const Pixel&) const = default;
};

// What the screen showed in a rectangle, row after row.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<Pixel> pixels;
    const Pixel& at(int x, int y) const { return pixels[static_cast<std::size_t>(y * width + x)]; }
};

struct Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const Rect&) const = default;
};

class XDisplay {
public:
    XDisplay();
    ~XDisplay();
    XDisplay(const XDisplay&) = delete;
    XDisplay& operator=(const XDisplay&) = delete;

    bool connected() const { return m_display != nullptr; }
    int screen_width() const;
    int screen_height() const;

    // True once a window manager has announced itself on the root window.
    bool window_manager_running();
    // The managed top-level windows of the process `pid`, in stacking order.
    std::vector<Window> client_windows_of(int pid);
    Rect geometry(Window window);
    // Mapped top-level windows that bypass the window manager (menus, tooltips), by size.
    std::size_t mapped_popups(int min_width = 20, int min_height = 20);
    // Where those are on the screen.
    std::vector<Rect> popups(int min_width = 20, int min_height = 20);
    // The smallest size of the window's size hints, when it has one.
    std::optional<std::pair<int, int>> min_size(Window window);
    // A CARDINAL or ATOM list property; empty when it is missing.
    std::vector<long> long_property(Window window, const char* name, Atom type);
    std::string utf8_property(Window window, const char* name);
    std::vector<std::string> state(Window window);
    bool has_state(Window window, const char* atom);
    std::optional<Window> active_window();
    // True while another client holds the pointer: the window manager during a move or resize
    // it runs, until it has handled the release. Presses sent meanwhile go to that client.
    bool pointer_grabbed();

    // True while the server holds a button of its pointer down: from a press until it has
    // handled the release, which waits behind a window manager's click-to-focus grab until the
    // manager hands the press on.
    bool button_held();

    void iconify(Window window);
    void request_size(Window window, int width, int height);
    void move_pointer(int x, int y);
    void button(unsigned button, bool press);
    // Presses and releases at one point, and returns once the server has handled the release (a
    // test failure when it never does), so that the next press cannot overtake it.
    void click(int x, int y, unsigned button = 1);
    // Presses and releases the key of `keysym` (an X keysym name such as "Escape").
    void key(const char* keysym);
    // The screen's pixels in `area` (root window coordinates); empty when it cannot be read.
    Picture capture(const Rect& area);
    // Two left presses at one point sent in one go: the server stamps them a moment apart
    // however late this process runs between them, so the window always sees a double press.
    // Returns like click().
    void double_click(int x, int y);

    Atom atom(const char* name);

private:
    Display* m_display = nullptr;
};

} // namespace tolvek::test
