// What only the real window's web view shows: how WebKitGTK draws the settings page's controls,
// and where it lays the main screen out when the server's answer is the largest it can be. The
// launcher runs against the demo pack served by nginx and a real server-list ping server; the
// boxes come from the web view itself (the probe build), the colours from the screen.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "page_probe.h"
#include "scene.h"
#include "support/temp_dir.h"
#include "x_display.h"

namespace tolvek::test {
namespace {

namespace fs = std::filesystem;

// The relative luminance of a colour on the screen (sRGB).
double luminance(const Pixel& p) {
    auto linear = [](std::uint8_t channel) {
        const double c = channel / 255.0;
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(p.red) + 0.7152 * linear(p.green) + 0.0722 * linear(p.blue);
}

double contrast(const Pixel& a, const Pixel& b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// How a control reads: its background (the colour most of its box has) and the colour that
// stands out most from it (the strokes of its text, its knob).
struct Reading {
    Pixel background;
    Pixel ink;
    double ratio = 0;
};

Reading read_control(const Picture& picture) {
    std::map<std::tuple<int, int, int>, int> counts;
    for (const Pixel& p : picture.pixels)
        ++counts[{p.red, p.green, p.blue}];
    Reading reading;
    int most = -1;
    for (const auto& [colour, count] : counts)
        if (count > most) {
            most = count;
            const auto [r, g, b] = colour;
            reading.background = {static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g),
                                  static_cast<std::uint8_t>(b)};
        }
    for (const Pixel& p : picture.pixels)
        if (const double ratio = contrast(p, reading.background); ratio > reading.ratio) {
            reading.ratio = ratio;
            reading.ink = p;
        }
    return reading;
}

Picture crop(const Picture& picture, const Rect& area) {
    Picture out;
    out.width = area.width;
    out.height = area.height;
    for (int y = area.y; y < area.y + area.height; ++y)
        for (int x = area.x; x < area.x + area.width; ++x)
            out.pixels.push_back(x >= 0 && y >= 0 && x < picture.width && y < picture.height
                                     ? picture.at(x, y)
                                     : Pixel{});
    return out;
}

std::string describe(const Pixel& p) {
    char text[16];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", p.red, p.green, p.blue);
    return text;
}

std::string describe(const Reading& r) {
    return describe(r.ink) + " on " + describe(r.background) + ", " + std::to_string(r.ratio) +
           ":1";
}

// The worst contrast between the strokes of the tagline's letters and what is drawn right behind
// them, over a whole turn of the emblem's beam (its core's pulse peaks twice in it), and how many
// stroke pixels were judged. Each moment is held still by pausing every animation at it.
std::pair<double, std::size_t> tagline_contrast(ProbeWindow& window, const Box& tagline) {
    PageProbe& page = window.page();
    const std::optional<std::string> colour = page.run(
        "const c = getComputedStyle(document.querySelector('.tagline')).color.match(/\\d+/g); "
        "return c.slice(0, 3).map(Number)");
    int red = 0, green = 0, blue = 0;
    if (!colour || std::sscanf(colour->c_str(), "[%d,%d,%d]", &red, &green, &blue) != 3) {
        ADD_FAILURE() << "no colour of the tagline: " << colour.value_or(page.last_error());
        return {0, 0};
    }
    const Pixel ink{static_cast<std::uint8_t>(red), static_cast<std::uint8_t>(green),
                    static_cast<std::uint8_t>(blue)};
    auto near = [](const Pixel& a, const Pixel& b) {
        return std::abs(a.red - b.red) <= 2 && std::abs(a.green - b.green) <= 2 &&
               std::abs(a.blue - b.blue) <= 2;
    };
    double worst = 100;
    std::size_t strokes = 0;
    for (int moment = 0; moment < 3200; moment += 200) {
        const std::string hold =
            "for (const a of document.getAnimations()) { a.pause(); a.currentTime = " +
            std::to_string(moment) + "; } ";
        const std::string text = "document.querySelector('.tagline').style.color = ";
        if (!page.run(hold + text + "''") || !window.still(tagline)) {
            ADD_FAILURE() << "the page does not hold still at " << moment << " ms";
            break;
        }
        const Picture with = window.look(tagline);
        if (!page.run(text + "'transparent'") || !window.still(tagline)) {
            ADD_FAILURE() << "the page does not hold still at " << moment << " ms";
            break;
        }
        const Picture behind = window.look(tagline);
        for (std::size_t i = 0; i < with.pixels.size() && i < behind.pixels.size(); ++i)
            if (near(with.pixels[i], ink) && !near(behind.pixels[i], ink)) {
                worst = std::min(worst, contrast(ink, behind.pixels[i]));
                ++strokes;
            }
    }
    page.run("document.querySelector('.tagline').style.color = ''; "
             "for (const a of document.getAnimations()) a.play();");
    return {worst, strokes};
}

class WebKitPageTest : public TempDirTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_x.connected()) << "no X display";
        ASSERT_TRUE(m_x.window_manager_running()) << "no window manager";
        if (auto reason = NodePingServer::unavailable_reason()) {
            if (std::getenv("CI"))
                FAIL() << *reason;
            GTEST_SKIP() << *reason;
        }
        m_scene = std::make_unique<Scene>(dir(), largest_ping_answer());
        ASSERT_FALSE(HasFailure());
    }

    // Opens the window and waits until its page shows the game's state and the server's answer.
    void open_window() {
        m_window = std::make_unique<ProbeWindow>(m_x, m_scene->app_env(), dir());
        ASSERT_TRUE(m_window->found());
        ASSERT_TRUE(page().wait_until(
            "document.getElementById('about').textContent.startsWith('TOLVEK ') && "
            "document.getElementById('srv-names').children.length === 12 && "
            "document.fonts.status === 'loaded'"))
            << "the page did not show the server's answer: "
            << page()
                   .run("return [document.getElementById('srv-state').textContent, "
                        "document.getElementById('srv-names').children.length]")
                   .value_or(page().last_error())
            << "\n"
            << page().log();
    }

    PageProbe& page() { return m_window->page(); }

    XDisplay m_x;
    std::unique_ptr<Scene> m_scene;
    std::unique_ptr<ProbeWindow> m_window;
};

TEST_F(WebKitPageTest, EverySettingsControlIsDrawnLegibly) {
    // Installed, so that the folder and Prism buttons are enabled.
    m_scene->install();
    ASSERT_FALSE(HasFailure());
    open_window();
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(page().run("document.getElementById('open-settings').click()"));
    ASSERT_TRUE(
        page().wait_until("!document.getElementById('settings').hidden && "
                          "document.getElementById('settings').getAnimations().length === 0"));

    // Controls that show a text: dark behind light, at least 4.5:1.
    const std::vector<std::pair<std::string, std::string>> texts = {
        {"window size", "#set-window"},
        {"after start", "#set-after"},
        {"advice", "#mem-good"},
        {"game folder", "[data-folder=game]"},
        {"screenshots", "[data-folder=screenshots]"},
        {"logs", "[data-folder=logs]"},
        {"check", "#check"},
        {"prism", "#prism"},
        {"close", "#close-settings"}};
    // Controls drawn without text: their parts apart by at least 3:1.
    const std::vector<std::pair<std::string, std::string>> shapes = {{"join", "#set-join"},
                                                                     {"memory", "#mem"}};
    std::vector<std::pair<std::string, std::string>> all = texts;
    all.insert(all.end(), shapes.begin(), shapes.end());
    std::map<std::string, Box> boxes;
    for (const auto& [name, selector] : all) {
        // Each in view in its turn: the lower cards scroll under the bottom bar.
        ASSERT_TRUE(page().run("document.querySelector(" + js_string(selector) +
                               ").scrollIntoView({ block: 'center' })"));
        std::map<std::string, Box> found = page().boxes({{name, selector}});
        if (!found.contains(name))
            continue; // the advice button shows only while the memory differs from the advice
        ASSERT_TRUE(m_window->still(found[name])) << name << " does not hold still";
        const bool text = std::find(texts.begin(), texts.end(), std::pair(name, selector)) !=
                          texts.end();
        // In from the border of a text control, which is a thin line of its own colour.
        const Reading r = read_control(m_window->look(found[name], text ? 2 : 0));
        if (text) {
            EXPECT_LT(luminance(r.background), 0.05)
                << name << ": not dark behind, " << describe(r);
            EXPECT_GT(luminance(r.ink), 0.5) << name << ": its text is not light, " << describe(r);
            EXPECT_GE(r.ratio, 4.5) << name << ": " << describe(r);
        } else {
            EXPECT_GE(r.ratio, 3.0) << name << ": " << describe(r);
        }
        boxes[name] = found[name];
    }
    for (const char* needed : {"window size", "after start", "check", "prism", "join", "memory"})
        ASSERT_TRUE(boxes.contains(needed)) << needed;
    // Back to the first drop-down, where it stands now.
    ASSERT_TRUE(
        page().run("document.querySelector('#set-window').scrollIntoView({ block: 'center' })"));
    boxes = page().boxes({{"window size", "#set-window"}});
    ASSERT_TRUE(boxes.contains("window size"));
    ASSERT_TRUE(m_window->still(boxes["window size"]));

    // The list a drop-down opens is the toolkit's own menu: dark as well, with light text.
    const std::vector<Rect> before = m_x.popups();
    const Picture screen_before = m_x.capture({0, 0, m_x.screen_width(), m_x.screen_height()});
    const Rect select = m_window->on_screen(boxes["window size"].inner());
    ASSERT_TRUE(eventually([&] { return !m_x.pointer_grabbed(); }));
    ASSERT_TRUE(page().run("window.pressed = false; document.getElementById('set-window')"
                           ".addEventListener('mousedown', () => { window.pressed = true; })"));
    m_x.click(select.x + select.width / 2, select.y + select.height / 2);
    ASSERT_TRUE(page().wait_until("window.pressed")) << "the page did not see the press";
    std::optional<Rect> menu;
    ASSERT_TRUE(eventually([&] {
        for (const Rect& each : m_x.popups(100, 60))
            if (std::find(before.begin(), before.end(), each) == before.end())
                menu = each;
        return menu.has_value();
    })) << "the drop-down did not open";
    // Judged once its options are drawn: the menu's box differs from what the page showed there
    // and holds still.
    const Rect inside{menu->x + 2, menu->y + 2, menu->width - 4, menu->height - 4};
    const Picture page_there = crop(screen_before, inside);
    Picture list, last;
    int same = 0;
    ASSERT_TRUE(eventually([&] {
        list = m_x.capture(inside);
        same = list.pixels == last.pixels ? same + 1 : 0;
        last = list;
        return same >= 3 && list.pixels != page_there.pixels;
    })) << "the drop-down's list is not drawn";
    const Reading r = read_control(list);
    EXPECT_LT(luminance(r.background), 0.05) << "the drop-down's list: " << describe(r);
    EXPECT_GT(luminance(r.ink), 0.5) << "the drop-down's list: " << describe(r);
    EXPECT_GE(r.ratio, 4.5) << "the drop-down's list: " << describe(r);
}

TEST_F(WebKitPageTest, TheServerCardStaysAboveTheBottomBarWithTheLargestAnswer) {
    m_scene->store_list();
    ASSERT_FALSE(HasFailure());
    open_window();
    ASSERT_FALSE(HasFailure());
    const std::vector<std::pair<std::string, std::string>> parts = {
        {"main", "main"},          {"bar", "footer"},       {"card", "#server"},
        {"wordmark", ".wordmark"}, {"tagline", ".tagline"}, {"names", "#srv-names"}};
    for (const auto& [width, height] : {std::pair(1040, 640), std::pair(900, 560)}) {
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
        ASSERT_TRUE(m_window->resize(width, height)) << page().log();
        std::map<std::string, Box> b = page().boxes(parts);
        for (const auto& [name, selector] : parts)
            ASSERT_TRUE(b.contains(name)) << name;
        EXPECT_GE(b["card"].y, b["main"].y);
        EXPECT_LE(b["card"].bottom(), b["bar"].y)
            << "the card ends at " << b["card"].bottom() << ", the bar starts at " << b["bar"].y;
        EXPECT_GE(b["tagline"].y, b["wordmark"].bottom()) << "the tagline runs into the title";
        EXPECT_LE(b["names"].bottom(), b["card"].bottom());
        // Here the room above the wordmark is enough: every name is in view, none scrolled away.
        EXPECT_EQ(page().run("const box = document.getElementById('srv-names'); "
                             "return box.scrollHeight - box.clientHeight"),
                  "0");
        // The tagline reads over the emblem whatever its motion shows behind it.
        const auto [worst, strokes] = tagline_contrast(*m_window, b["tagline"]);
        EXPECT_GT(strokes, 100u) << "too few strokes of the tagline seen";
        EXPECT_GE(worst, 3.0) << "the tagline against what is behind it";
        // The ping time stays on one line beside the long version.
        EXPECT_EQ(page().run("const range = document.createRange(); "
                             "range.selectNodeContents(document.getElementById('srv-ping')); "
                             "return range.getClientRects().length"),
                  "1");
    }
}

} // namespace
} // namespace tolvek::test
