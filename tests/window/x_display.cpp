// GoogleTest before Xlib, whose macros (None among them) break its templates.
#include <gtest/gtest.h>

#include "x_display.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include "app_process.h"

namespace tolvek::test {

namespace {

// Waits until the server has handled the release of every button sent so far. A press that meets
// the window manager's click-to-focus grab (a synchronous one) stops the pointer: the server keeps
// what follows until the manager hands the press on. When it does, the server handles the kept
// release only if the test input device does not hold that button down by then; a press of the
// next click sent meanwhile does, and the server drops that release, and then that press as one of
// a button still down. So nothing more goes out before the release is handled.
void wait_for_release(XDisplay& x) {
    if (!eventually([&] { return !x.button_held(); }))
        ADD_FAILURE() << "the server did not handle the release of the pointer's buttons";
}

// A window that went away while a test looked at it is the test's failure to report, not a
// reason to end every test (Xlib's own handler exits).
int ignore_error(Display*, XErrorEvent*) {
    return 0;
}

} // namespace

XDisplay::XDisplay() : m_display(XOpenDisplay(nullptr)) {
    // The handler belongs to the process, not to this connection, so it also covers other Xlib
    // displays and stays set after the destructor.
    XSetErrorHandler(ignore_error);
}

XDisplay::~XDisplay() {
    if (m_display)
        XCloseDisplay(m_display);
}

int XDisplay::screen_width() const {
    return DisplayWidth(m_display, DefaultScreen(m_display));
}

int XDisplay::screen_height() const {
    return DisplayHeight(m_display, DefaultScreen(m_display));
}

Atom XDisplay::atom(const char* name) {
    return XInternAtom(m_display, name, False);
}

std::vector<long> XDisplay::long_property(Window window, const char* name, Atom type) {
    XSync(m_display, False);
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<long> values;
    if (XGetWindowProperty(m_display, window, atom(name), 0, 1 << 22, False, type, &actual, &format,
                           &count, &after, &data) == Success &&
        data && format == 32) {
        // Format 32 properties come as longs whatever the size of long.
        const long* longs = reinterpret_cast<const long*>(data);
        values.assign(longs, longs + count);
    }
    if (data)
        XFree(data);
    return values;
}

std::string XDisplay::utf8_property(Window window, const char* name) {
    XSync(m_display, False);
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::string text;
    if (XGetWindowProperty(m_display, window, atom(name), 0, 1 << 16, False, atom("UTF8_STRING"),
                           &actual, &format, &count, &after, &data) == Success &&
        data && format == 8)
        text.assign(reinterpret_cast<const char*>(data), count);
    if (data)
        XFree(data);
    return text;
}

bool XDisplay::window_manager_running() {
    Window root = DefaultRootWindow(m_display);
    return !long_property(root, "_NET_SUPPORTING_WM_CHECK", XA_WINDOW).empty();
}

std::vector<Window> XDisplay::client_windows_of(int pid) {
    std::vector<Window> windows;
    for (long window : long_property(DefaultRootWindow(m_display), "_NET_CLIENT_LIST", XA_WINDOW)) {
        std::vector<long> owner = long_property(static_cast<Window>(window), "_NET_WM_PID",
                                                XA_CARDINAL);
        if (!owner.empty() && owner[0] == pid)
            windows.push_back(static_cast<Window>(window));
    }
    return windows;
}

Rect XDisplay::geometry(Window window) {
    XSync(m_display, False);
    XWindowAttributes attributes{};
    XGetWindowAttributes(m_display, window, &attributes);
    int x = 0, y = 0;
    Window child = None;
    // attributes.x and y count from the parent, which is the frame once a window manager has
    // reparented the window. Translating the window's own corner gives the place on the screen:
    // corner 4, 24 in a borderless frame at 100, 50 becomes 104, 74.
    XTranslateCoordinates(m_display, window, DefaultRootWindow(m_display), 0, 0, &x, &y, &child);
    return {x, y, attributes.width, attributes.height};
}

std::size_t XDisplay::mapped_popups(int min_width, int min_height) {
    return popups(min_width, min_height).size();
}

std::vector<Rect> XDisplay::popups(int min_width, int min_height) {
    XSync(m_display, False);
    Window root = None, parent = None;
    Window* children = nullptr;
    unsigned count = 0;
    std::vector<Rect> found;
    if (!XQueryTree(m_display, DefaultRootWindow(m_display), &root, &parent, &children, &count))
        return found;
    for (unsigned i = 0; i < count; ++i) {
        XWindowAttributes attributes{};
        if (XGetWindowAttributes(m_display, children[i], &attributes) &&
            attributes.override_redirect && attributes.map_state == IsViewable &&
            attributes.width >= min_width && attributes.height >= min_height)
            found.push_back({attributes.x, attributes.y, attributes.width, attributes.height});
    }
    if (children)
        XFree(children);
    return found;
}

std::optional<std::pair<int, int>> XDisplay::min_size(Window window) {
    XSizeHints hints{};
    long supplied = 0;
    // Without PMinSize the two fields hold nothing the window asked for.
    if (!XGetWMNormalHints(m_display, window, &hints, &supplied) || !(hints.flags & PMinSize))
        return std::nullopt;
    return std::pair(hints.min_width, hints.min_height);
}

std::vector<std::string> XDisplay::state(Window window) {
    std::vector<std::string> names;
    for (long value : long_property(window, "_NET_WM_STATE", XA_ATOM)) {
        char* name = XGetAtomName(m_display, static_cast<Atom>(value));
        if (name) {
            names.emplace_back(name);
            XFree(name);
        }
    }
    return names;
}

bool XDisplay::has_state(Window window, const char* atom_name) {
    for (const std::string& name : state(window))
        if (name == atom_name)
            return true;
    return false;
}

std::optional<Window> XDisplay::active_window() {
    std::vector<long> active = long_property(DefaultRootWindow(m_display), "_NET_ACTIVE_WINDOW",
                                             XA_WINDOW);
    if (active.empty() || active[0] == 0)
        return std::nullopt;
    return static_cast<Window>(active[0]);
}

bool XDisplay::pointer_grabbed() {
    // The server refuses a grab while another client has one, so the attempt is the test. One that
    // succeeds is released at once, or this process would keep the pointer.
    const int result = XGrabPointer(m_display, DefaultRootWindow(m_display), False, 0,
                                    GrabModeAsync, GrabModeAsync, None, None, CurrentTime);
    if (result == GrabSuccess)
        XUngrabPointer(m_display, CurrentTime);
    XSync(m_display, False);
    return result == AlreadyGrabbed;
}

bool XDisplay::button_held() {
    Window root = None, child = None;
    int root_x = 0, root_y = 0, x = 0, y = 0;
    unsigned mask = 0;
    XQueryPointer(m_display, DefaultRootWindow(m_display), &root, &child, &root_x, &root_y, &x, &y,
                  &mask);
    return (mask & (Button1Mask | Button2Mask | Button3Mask | Button4Mask | Button5Mask)) != 0;
}

void XDisplay::iconify(Window window) {
    // This only sends the window manager a message, so the state changes some time after the
    // return.
    XIconifyWindow(m_display, window, DefaultScreen(m_display));
    XSync(m_display, False);
}

void XDisplay::request_size(Window window, int width, int height) {
    // Both sizes must be at least 1. For a managed window the request goes to the window manager,
    // which may choose another size.
    XResizeWindow(m_display, window, static_cast<unsigned>(width), static_cast<unsigned>(height));
    XSync(m_display, False);
}

void XDisplay::move_pointer(int x, int y) {
    XTestFakeMotionEvent(m_display, DefaultScreen(m_display), x, y, CurrentTime);
    XSync(m_display, False);
}

void XDisplay::button(unsigned button, bool press) {
    XTestFakeButtonEvent(m_display, button, press ? True : False, CurrentTime);
    XSync(m_display, False);
}

void XDisplay::click(int x, int y, unsigned button_number) {
    move_pointer(x, y);
    button(button_number, true);
    button(button_number, false);
    wait_for_release(*this);
}

void XDisplay::key(const char* keysym) {
    const KeyCode code = XKeysymToKeycode(m_display, XStringToKeysym(keysym));
    XTestFakeKeyEvent(m_display, code, True, CurrentTime);
    XTestFakeKeyEvent(m_display, code, False, CurrentTime);
    XSync(m_display, False);
}

Picture XDisplay::capture(const Rect& area) {
    Picture picture;
    // The area must lie wholly on the screen, otherwise the request fails and the picture stays
    // empty.
    XImage* image = XGetImage(m_display, DefaultRootWindow(m_display), area.x, area.y,
                              static_cast<unsigned>(area.width), static_cast<unsigned>(area.height),
                              AllPlanes, ZPixmap);
    if (image == nullptr)
        return picture;
    // A 24-bit screen keeps each colour in a byte of its own in the pixel value; the masks say
    // which.
    auto channel = [](unsigned long value, unsigned long mask) {
        // Counts the zero bits below the mask: 0xff0000 gives 16, so 0x123456 yields 0x12. A mask
        // of 0 has to stop the loop, which would otherwise never end.
        int shift = 0;
        while (mask != 0 && (mask & 1) == 0) {
            mask >>= 1;
            ++shift;
        }
        return static_cast<std::uint8_t>((value >> shift) & 0xff);
    };
    picture.width = area.width;
    picture.height = area.height;
    picture.pixels.reserve(static_cast<std::size_t>(area.width * area.height));
    for (int y = 0; y < area.height; ++y)
        for (int x = 0; x < area.width; ++x) {
            const unsigned long value = XGetPixel(image, x, y);
            picture.pixels.push_back({channel(value, image->red_mask),
                                      channel(value, image->green_mask),
                                      channel(value, image->blue_mask)});
        }
    XDestroyImage(image);
    return picture;
}

void XDisplay::double_click(int x, int y) {
    // The server serves this connection alone until all four are in, so the window manager
    // cannot hand the first press on while the second one holds the button down (see click).
    XGrabServer(m_display);
    XTestFakeMotionEvent(m_display, DefaultScreen(m_display), x, y, CurrentTime);
    for (int press = 0; press < 2; ++press) {
        XTestFakeButtonEvent(m_display, 1, True, CurrentTime);
        XTestFakeButtonEvent(m_display, 1, False, CurrentTime);
    }
    XUngrabServer(m_display);
    XSync(m_display, False);
    wait_for_release(*this);
}

} // namespace tolvek::test
