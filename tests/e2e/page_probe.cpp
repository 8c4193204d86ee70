// gtest before Xlib, whose macros (None, Bool) would otherwise break it.
#include <gtest/gtest.h>

#include "page_probe.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <thread>

#include "json/json_reader.h"

namespace tolvek::test {

namespace fs = std::filesystem;

// Left and top round up and right and low round down, so a pixel that the box covers only in part
// is left out. With x = 10.4, width = 20.3 and inset 2, left is 11 + 2 = 13 and right is 30 - 2 =
// 28, giving a width of 15. An inset too big for the box gives size 0, not a negative one.
Rect Box::inner(int inset) const {
    const int left = static_cast<int>(std::ceil(x)) + inset;
    const int top = static_cast<int>(std::ceil(y)) + inset;
    const int right = static_cast<int>(std::floor(x + width)) - inset;
    const int low = static_cast<int>(std::floor(y + height)) - inset;
    return {left, top, std::max(0, right - left), std::max(0, low - top)};
}

PageProbe::PageProbe(const std::map<std::string, std::string>& env, const fs::path& folder)
    : m_app(std::make_unique<AppProcess>(std::vector<std::string>{TOLVEK_PAGE_PROBE_PATH}, env,
                                         folder, true)) {}

std::string PageProbe::log() const {
    return m_app->out() + m_app->err();
}

std::optional<std::string> PageProbe::run(const std::string& body) {
    // The number is not part of what is sent: answers are matched by counting requests, so a line
    // break inside `body` would put later answers out of step.
    const std::string number = std::to_string(++m_sent);
    if (!m_app->send(body + "\n")) {
        m_error = "the probe does not take input";
        return std::nullopt;
    }
    std::optional<std::string> value;
    // Stands if the wait ends without an answer. A good answer does not clear it, so last_error()
    // has meaning only after run() returned nothing.
    m_error = "no answer";
    eventually([&] {
        // Each poll reads the whole output again from the start, skipping other log lines and
        // older answers.
        std::istringstream lines(m_app->out());
        std::string line;
        while (std::getline(lines, line)) {
            // getline sets eof when the text ends without a line break; without this, a
            // half-written "= 7 12" could pass for the answer 12 when 125 was on its way.
            if (lines.eof())
                break; // not written whole yet
            if (line.starts_with("= " + number + " ")) {
                // Skips the mark, two spaces and the digits: in "= 12 true" the value starts at 3
                // + 2 = 5.
                value = line.substr(3 + number.size());
                return true;
            }
            if (line.starts_with("! " + number + " ")) {
                m_error = line.substr(3 + number.size());
                return true;
            }
        }
        // A probe that has ended will not answer, so the wait stops early.
        return !m_app->running();
    });
    return value;
}

bool PageProbe::wait_until(const std::string& condition, std::chrono::seconds limit) {
    using namespace std::chrono;
    const auto deadline = steady_clock::now() + limit;
    while (steady_clock::now() < deadline) {
        // A promise that settles once the condition holds (checked every 20 ms in the page) or
        // after a round's time with false: few round trips however long it takes.
        const auto round = std::min<milliseconds>(
            duration_cast<milliseconds>(deadline - steady_clock::now()), milliseconds(10'000));
        // `condition` lands inside Boolean( ), so it must be an expression; a truthy value counts
        // as true and one that throws counts as not yet true.
        const std::string body =
            "const until = Date.now() + " + std::to_string(round.count()) +
            "; return await new Promise((done) => { const check = () => { let ok = false; "
            "try { ok = Boolean(" +
            condition +
            "); } catch (e) { ok = false; } "
            "if (ok || Date.now() > until) done(ok); else setTimeout(check, 20); }; check(); });";
        std::optional<std::string> value = run(body);
        if (value == "true")
            return true;
        // No page yet, or not yet true: ask again.
        if (!value)
            std::this_thread::sleep_for(milliseconds(50));
    }
    return false;
}

// All boxes come from one script run, so they belong to the same layout. A name that is missing
// from the result had no visible element; only the first match of a selector is measured.
std::map<std::string, Box> PageProbe::boxes(
    const std::vector<std::pair<std::string, std::string>>& selectors) {
    std::string list = "[";
    for (const auto& [name, selector] : selectors)
        list += (list.size() > 1 ? "," : "") + std::string("[") + js_string(name) + "," +
                js_string(selector) + "]";
    list += "]";
    const std::string body =
        "const out = { viewport: [0, 0, window.innerWidth, window.innerHeight] }; "
        "for (const [name, selector] of " +
        list +
        ") { "
        "const element = document.querySelector(selector); "
        "if (!element || !element.checkVisibility()) continue; "
        "const r = element.getBoundingClientRect(); out[name] = [r.left, r.top, r.width, "
        "r.height]; } "
        "return out;";
    std::map<std::string, Box> found;
    const std::optional<std::string> value = run(body);
    if (!value) {
        ADD_FAILURE() << "no boxes from the page: " << m_error;
        return found;
    }
    Result<json::Document> document = json::Document::parse(*value);
    if (!document) {
        ADD_FAILURE() << "the page's boxes do not read: " << *value;
        return found;
    }
    // The object and its values point into `document`, which has to outlive the loop below.
    simdjson::dom::object object;
    if (document->root().get_object().get(object) != simdjson::SUCCESS)
        return found;
    for (auto [key, array] : object) {
        std::vector<double> numbers;
        simdjson::dom::array items;
        if (array.get_array().get(items) != simdjson::SUCCESS)
            continue;
        for (json::Value number : items) {
            double each = 0;
            if (number.get_double().get(each) == simdjson::SUCCESS)
                numbers.push_back(each);
        }
        // Items that are not numbers were dropped above, so an array with one of them comes up
        // short and its box is left out.
        if (numbers.size() == 4)
            found[std::string(key)] = {numbers[0], numbers[1], numbers[2], numbers[3]};
    }
    return found;
}

ProbeWindow::ProbeWindow(XDisplay& x, const std::map<std::string, std::string>& env,
                         const fs::path& folder)
    : m_x(x), m_probe(env, folder) {
    const pid_t pid = m_probe.app().pid();
    // Waits for exactly one window. If that fails, m_window stays None, which is what found()
    // tests.
    if (!eventually([&] {
            const std::vector<Window> windows = m_x.client_windows_of(pid);
            if (windows.size() != 1)
                return false;
            m_window = windows[0];
            return true;
        })) {
        ADD_FAILURE() << "no window: " << m_probe.log();
        return;
    }
    // The window manager takes a new window in by focusing it; input before that can be lost.
    EXPECT_TRUE(eventually([&] { return m_x.active_window() == m_window; }))
        << "the window was never focused";
}

bool ProbeWindow::resize(int width, int height) {
    m_x.request_size(m_window, width, height);
    // The page and the X server can take the new size at different moments, and on_screen()
    // combines coordinates from both, so both must agree before this returns true.
    return m_probe.wait_until("window.innerWidth === " + std::to_string(width) +
                              " && window.innerHeight === " + std::to_string(height)) &&
           eventually([&] {
               const Rect now = m_x.geometry(m_window);
               return now.width == width && now.height == height;
           });
}

Rect ProbeWindow::on_screen(const Rect& box) {
    // Asked anew on each call, so a window that has moved is still found.
    const Rect at = m_x.geometry(m_window);
    return {at.x + box.x, at.y + box.y, box.width, box.height};
}

Picture ProbeWindow::look(const Box& box, int inset) {
    return m_x.capture(on_screen(box.inner(inset)));
}

Picture ProbeWindow::look() {
    return m_x.capture(m_x.geometry(m_window));
}

// Needs three unchanged comparisons in a row, that is four equal pictures: A B B B B counts 0, 0,
// 1, 2, 3. Any change starts again from 0, and an empty picture never counts as unchanged.
bool ProbeWindow::still(const Box& box) {
    Picture last;
    int same = 0;
    return eventually([&] {
        Picture now = look(box);
        const bool unchanged = !now.pixels.empty() && now.width == last.width &&
                               now.height == last.height && now.pixels == last.pixels;
        same = unchanged ? same + 1 : 0;
        last = std::move(now);
        return same >= 3;
    });
}

std::string js_string(const std::string& value) {
    std::string out = "\"";
    // Unsigned, so that the bytes of UTF-8 text, 0x80 and up, are not taken for control characters
    // where char is signed; they pass through as they are.
    for (unsigned char c : value) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

} // namespace tolvek::test
