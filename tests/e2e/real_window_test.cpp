// The launcher as a player uses it: the built window with the real page, against the demo pack
// served by nginx, on a real X server. The test presses where the page's layout puts each element
// (the same page rendered in chromium at the window's size, by page_boxes.mjs) and reads what
// happened from the disk (settings, the game folder, the stand-in Prism's log), from the screen's
// pixels and from the window's log of page calls.

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app_process.h"
#include "home/home.h"
#include "home/settings.h"
#include "support/demo_pack_hosts.h"
#include "support/invoke.h"
#include "support/process.h"
#include "support/stand_in.h"
#include "support/temp_dir.h"
#include "x_display.h"

namespace tolvek::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Installing through the slowed server, under a sanitizer build on a busy machine, takes a while;
// a passing run needs a small part of this.
constexpr std::chrono::seconds install_guard_time{180};

// Polls `done` until it holds or `limit` passed.
bool within(std::chrono::seconds limit, const std::function<bool()>& done) {
    const auto deadline = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
    }
    return true;
}

// The cyan-to-violet accent of the main button and the progress bar; the page's dark greys, the
// white text and the disabled (greyed, darkened) button are not.
bool accent(const Pixel& p) {
    return p.blue > 200 && p.red < 180;
}

double accent_share(const Picture& picture) {
    if (picture.pixels.empty())
        return 0;
    const auto count = std::count_if(picture.pixels.begin(), picture.pixels.end(), accent);
    return static_cast<double>(count) / static_cast<double>(picture.pixels.size());
}

// The filled part of the progress bar along its middle row: the first and last accent columns,
// and how many there are.
struct Fill {
    int first = -1;
    int last = -1;
    int columns = 0;
    auto operator<=>(const Fill&) const = default;
};

Fill fill_of(const Picture& track, int row) {
    Fill fill;
    for (int x = 0; x < track.width; ++x)
        if (accent(track.at(x, row))) {
            if (fill.first < 0)
                fill.first = x;
            fill.last = x;
            ++fill.columns;
        }
    return fill;
}

Fill fill_of(const Picture& track) {
    return track.pixels.empty() ? Fill{} : fill_of(track, track.height / 2);
}

// The rounded ends of the bar may stay dark at the middle row's outermost pixel.
bool full(const Fill& fill, int width) {
    return fill.columns >= width - 3;
}

// The action button of an add-on that is not installed: plain cyan behind dark text.
bool install_cyan(const Pixel& p) {
    return std::abs(p.red - 60) < 24 && std::abs(p.green - 240) < 24 && p.blue > 230;
}

// The server card of the main screen: a dark blue panel with light text.
bool card_shown(const Picture& card) {
    std::size_t panel = 0, text = 0;
    for (const Pixel& p : card.pixels) {
        panel += p.blue > p.red && p.blue >= 20 && p.blue < 90;
        text += p.red > 180 && p.green > 180 && p.blue > 180;
    }
    return panel > card.pixels.size() / 2 && text > 40;
}

// The same once the list has named the server and its state is known: with the state's dot,
// red or green (no other page draws either in the card's place).
bool card_with_state_shown(const Picture& card) {
    const auto dot = std::count_if(card.pixels.begin(), card.pixels.end(), [](const Pixel& p) {
        return (p.red > 230 && p.green > 70 && p.green < 115 && p.blue > 100 && p.blue < 145) ||
               (p.red < 90 && p.green > 230 && p.blue > 140 && p.blue < 190);
    });
    return card_shown(card) && dot > 30;
}

bool same(const Picture& a, const Picture& b) {
    return a.width == b.width && a.height == b.height && a.pixels == b.pixels;
}

std::string describe(const Rect& r) {
    return std::to_string(r.width) + "x" + std::to_string(r.height) + " at " + std::to_string(r.x) +
           "," + std::to_string(r.y);
}

// The whole number after "\"key\":" in a compact JSON text; 0 when there is none.
std::uint32_t number_in(const std::string& json, const std::string& key) {
    const std::string name = "\"" + key + "\":";
    const auto at = json.find(name);
    if (at == std::string::npos)
        return 0;
    return static_cast<std::uint32_t>(std::strtoul(json.c_str() + at + name.size(), nullptr, 10));
}

// The lines of `text` that end with `end`.
std::size_t count_lines(const std::string& text, const std::string& end) {
    std::istringstream lines(text);
    std::string each;
    std::size_t count = 0;
    while (std::getline(lines, each))
        count += each.ends_with(end);
    return count;
}

class RealWindowTest : public TempDirTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_x.connected()) << "no X display";
        ASSERT_TRUE(m_x.window_manager_running()) << "no window manager";
        // Each answer is slowed so that an installation lasts long enough to watch its bar.
        m_rate = std::make_unique<ScopedEnv>("DEMO_RATE_LIMIT", "2m");
        demo::PackOptions options;
        options.total_bytes = 16ULL << 20;
        options.file_count = 120;
        m_pack = std::make_unique<DemoNginx>(dir() / "pack", options);
        ASSERT_FALSE(HasFailure());
    }

    fs::path home() const { return dir() / "game home"; }
    fs::path prism_log() const { return dir() / "prism-args.log"; }

    std::map<std::string, std::string> app_env() const {
        // The GUI process keeps ASan's checks but not its leak report: GTK and WebKit keep
        // allocations until the process ends.
        std::string asan = "detect_leaks=0";
        if (const char* outer = std::getenv("ASAN_OPTIONS"))
            asan = std::string(outer) + ":" + asan;
        return {{"TOLVEK_HOME", home().string()},
                {"TOLVEK_MANIFEST", m_pack->manifest_url()},
                {"TOLVEK_PRISM_EXE", ""},
                {"TOLVEK_STANDIN_LOG", prism_log().string()},
                // GLib's own debug log of the window: one line per page call, by name.
                {"G_MESSAGES_DEBUG", "tolvek"},
                {"ASAN_OPTIONS", asan},
                {"http_proxy", ""},
                {"HTTP_PROXY", ""},
                {"all_proxy", ""},
                {"ALL_PROXY", ""}};
    }

    // What tolvek-invoke get_info answers for the window's home folder now.
    std::string info() const {
        const InvokeRun run = run_invoke({home(), m_pack->manifest_url()}, {"get_info"});
        EXPECT_EQ(run.exit_code, 0) << run.answer;
        return run.answer;
    }

    // Where the page, showing `info_json`, puts its elements (page pixels, that is window pixels).
    std::map<std::string, Rect> boxes(const std::string& info_json) {
        const fs::path file = dir() / "info.json";
        write_text(file, info_json);
        const ProcessResult run = run_process(
            {TOLVEK_NODE, TOLVEK_PAGE_BOXES_SCRIPT, file.string()});
        EXPECT_EQ(run.exit_code, 0) << run.err;
        std::map<std::string, Rect> found;
        std::istringstream lines(run.out);
        std::string name;
        Rect box;
        while (lines >> name >> box.x >> box.y >> box.width >> box.height)
            found[name] = box;
        return found;
    }

    // A box of the page on the screen.
    Rect on_screen(const Rect& box) const {
        return {m_at.x + box.x, m_at.y + box.y, box.width, box.height};
    }

    void press(const Rect& box) {
        const Rect at = on_screen(box);
        m_x.click(at.x + at.width / 2, at.y + at.height / 2);
    }

    Picture look(const Rect& box) { return m_x.capture(on_screen(box)); }

    // Where the memory slider's track is on the screen (page pixels): its row and its left end,
    // searched from chromium's box of the slider widened by `margin` above and below; the track
    // is filled from its left end with the accent. Nothing while no such row is there.
    struct SliderTrack {
        int row = 0;
        int left = 0;
    };
    std::optional<SliderTrack> slider_track(const Rect& mem, int margin) {
        const Rect area_box{mem.x - margin, mem.y - margin, mem.width + 2 * margin,
                            mem.height + 2 * margin};
        const Picture area = look(area_box);
        std::optional<SliderTrack> best;
        int widest = mem.width / 8;
        for (int row = 0; row < area.height; ++row) {
            const Fill fill = fill_of(area, row);
            if (fill.first >= 0 && fill.columns > widest) {
                widest = fill.columns;
                best = SliderTrack{area_box.y + row, area_box.x + fill.first};
            }
        }
        return best;
    }

    bool play_enabled(const Rect& play) { return accent_share(look(play)) > 0.5; }

    // The part of `box`, widened by `margin` on each side, whose pixels match `colour`: the web
    // view lays text out a little differently from chromium, so that boxes further down a page
    // may be some pixels away from where chromium put them.
    std::optional<Rect> find_on_page(const Rect& box, int margin,
                                     const std::function<bool(const Pixel&)>& colour) {
        const Rect area{box.x - margin, box.y - margin, box.width + 2 * margin,
                        box.height + 2 * margin};
        const Picture picture = look(area);
        int left = picture.width, top = picture.height, right = -1, bottom = -1;
        for (int y = 0; y < picture.height; ++y)
            for (int x = 0; x < picture.width; ++x)
                if (colour(picture.at(x, y))) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                    top = std::min(top, y);
                    bottom = std::max(bottom, y);
                }
        if (right < 0)
            return std::nullopt;
        return Rect{area.x + left, area.y + top, right - left + 1, bottom - top + 1};
    }

    // Waits until `box` shows what `shown` looks for and holds still (a page rises into place
    // when it opens), so that a press lands where the layout puts it.
    bool settled(const Rect& box, const std::function<bool(const Picture&)>& shown) {
        Picture last;
        return eventually([&] {
            Picture now = look(box);
            const bool still = shown(now) && same(now, last);
            last = std::move(now);
            return still;
        });
    }

    std::string log() const { return m_app->out() + m_app->err(); }
    std::size_t calls(const std::string& command) const {
        return count_lines(log(), "page call " + command);
    }
    // Waits until the page has called `command` more than `before` times.
    bool called(const std::string& command, std::size_t before,
                std::chrono::seconds limit = window_guard_time) const {
        return within(limit, [&] { return calls(command) > before; });
    }

    std::string memory_line() const {
        std::ifstream cfg(instance_dir(home()) / "instance.cfg");
        std::string line;
        while (std::getline(cfg, line))
            if (line.starts_with("MaxMemAlloc="))
                return line;
        return "";
    }

    XDisplay m_x;
    std::unique_ptr<ScopedEnv> m_rate;
    std::unique_ptr<DemoNginx> m_pack;
    std::unique_ptr<AppProcess> m_app;
    Window m_window = None;
    Rect m_at;
};

TEST_F(RealWindowTest, APlayerInstallsChangesMemoryAddsAnAddOnAndPlays) {
    std::map<std::string, Rect> page = boxes(info());
    for (const char* name : {"server", "play", "track", "open_settings"})
        ASSERT_TRUE(page.contains(name)) << name;

    m_app = std::make_unique<AppProcess>(std::vector<std::string>{TOLVEK_APP_PATH}, app_env(),
                                         dir());
    ASSERT_TRUE(eventually([&] {
        std::vector<Window> windows = m_x.client_windows_of(m_app->pid());
        if (windows.size() != 1)
            return false;
        m_window = windows[0];
        return true;
    })) << "no window: "
        << log();
    m_at = m_x.geometry(m_window);
    ASSERT_EQ(m_at.width, 1040);
    ASSERT_EQ(m_at.height, 640);

    // The start: the page reads the game's state and the server's, and shows the card and the
    // main button where its layout puts them.
    ASSERT_TRUE(called("get_info", 0)) << log();
    ASSERT_TRUE(called("server_status", 0)) << log();
    EXPECT_TRUE(eventually([&] { return play_enabled(page["play"]); }))
        << "the main button is not drawn: " << accent_share(look(page["play"]));
    EXPECT_TRUE(eventually([&] { return card_shown(look(page["server"])); })) << "no server card";
    EXPECT_EQ(fill_of(look(page["track"])).columns, 0) << "a bar before anything ran";

    // The main button of a first start installs everything; its bar moves while it works, the
    // button stays greyed until it is done, and the bar stands full at the end.
    const std::size_t reads = calls("get_info");
    press(page["play"]);
    ASSERT_TRUE(called("prepare", 0)) << "the press did not reach the main button: " << log();
    std::set<Fill> moving;
    bool greyed = false;
    bool ended = false;
    within(install_guard_time, [&] {
        const bool enabled = play_enabled(page["play"]);
        const Fill fill = fill_of(look(page["track"]));
        if (!enabled) {
            greyed = true;
            if (fill.columns > 0 && !full(fill, page["track"].width))
                moving.insert(fill);
        }
        ended = greyed && enabled;
        return ended;
    });
    ASSERT_TRUE(ended) << (greyed ? "the installation did not end" : "the button was never greyed")
                       << ": " << log();
    // After a success the page reads the game again before it lets the button go; a failure
    // lets it go at once.
    ASSERT_TRUE(called("get_info", reads, std::chrono::seconds(5)))
        << "the installation failed; "
        << "tolvek-invoke get_info: " << info() << "\n"
        << log();
    EXPECT_GE(moving.size(), 2u) << "the bar did not move";
    const std::string installed = info();
    EXPECT_NE(installed.find("\"installed\":true"), std::string::npos) << installed;
    EXPECT_EQ(files_out_of_line(home(), m_pack->manifest().files), std::vector<std::string>{});
    EXPECT_TRUE(fs::is_regular_file(home() / "prism" / "prismlauncher"));

    // The installed page has more in its bar (the catalogue's button), which moves the progress
    // bar: where is everything now.
    page = boxes(installed);
    for (const char* name : {"play", "track", "open_settings", "mem", "close_settings",
                             "open_addons", "close_addons", "addon:journeymap"})
        ASSERT_TRUE(page.contains(name)) << name;
    EXPECT_TRUE(eventually([&] { return full(fill_of(look(page["track"])), page["track"].width); }))
        << "the bar is not full: " << fill_of(look(page["track"])).columns << " of "
        << page["track"].width;

    // Settings: a press on the memory slider where it stands for 5 GiB (unless this machine's
    // ceiling is lower) saves that value.
    const std::uint32_t ceiling = number_in(installed, "max_memory");
    const std::uint32_t memory = std::min<std::uint32_t>(4096 + 1024, ceiling);
    press(page["open_settings"]);
    std::optional<SliderTrack> track;
    ASSERT_TRUE(settled(page["mem"], [&](const Picture&) {
        track = slider_track(page["mem"], 24);
        return track.has_value();
    })) << "no settings page";
    {
        // The slider's thumb (20 pixels wide in the page's style) runs from half its width
        // inside one end of the track to as far inside the other; values step by 512 MiB from
        // 4096 MiB.
        const int thumb = 20;
        const double share = ceiling > 4096 ? (memory - 4096.0) / (ceiling - 4096.0) : 0.0;
        const int x = track->left + thumb / 2 +
                      static_cast<int>(share * (page["mem"].width - thumb) + 0.5);
        press({x, track->row, 1, 1});
    }
    const fs::path settings_file = home() / "settings.json";
    EXPECT_TRUE(eventually([&] {
        Result<Settings> stored = read_settings(settings_file);
        return stored && stored->memory_mb == memory;
    })) << read_text(settings_file)
        << log();
    // Each press waits for what the one before did: presses in quick succession may be taken
    // for one double press.
    press(page["close_settings"]);
    ASSERT_TRUE(eventually([&] { return !slider_track(page["mem"], 24); })) << "the settings stay";

    // The catalogue: JourneyMap installs through the queue and its files land in the game folder.
    const std::size_t jobs = calls("set_addon");
    const std::size_t before_job = calls("get_info");
    press(page["open_addons"]);
    const Rect near_button = page["addon:journeymap"];
    std::optional<Rect> button;
    ASSERT_TRUE(settled(near_button,
                        [&](const Picture&) {
                            button = find_on_page(near_button, 24, install_cyan);
                            return button && std::abs(button->width - near_button.width) < 12 &&
                                   std::abs(button->height - near_button.height) < 8;
                        }))
        << "no install button of JourneyMap near where chromium puts it: " << describe(near_button)
        << ", found " << (button ? describe(*button) : "nothing");
    press(*button);
    ASSERT_TRUE(called("set_addon", jobs)) << "the add-on's button was not pressed: " << log();
    const auto& addons = m_pack->manifest().addons;
    const auto journeymap = std::find_if(addons.begin(), addons.end(),
                                         [](const Addon& a) { return a.id == "journeymap"; });
    ASSERT_NE(journeymap, addons.end());
    EXPECT_TRUE(within(install_guard_time,
                       [&] { return files_out_of_line(home(), journeymap->files).empty(); }))
        << "missing or different: "
        << ::testing::PrintToString(files_out_of_line(home(), journeymap->files));
    // The queue is done once the page has read the game again and lets the main button go.
    ASSERT_TRUE(called("get_info", before_job, install_guard_time)) << log();
    EXPECT_TRUE(eventually([&] { return play_enabled(page["play"]); }))
        << "the button stays greyed";
    Result<Settings> stored = read_settings(settings_file);
    ASSERT_TRUE(stored) << stored.error().text;
    EXPECT_EQ(stored->addons, std::set<std::string>{"journeymap"});
    EXPECT_EQ(stored->memory_mb, memory);
    press(page["close_addons"]);
    ASSERT_TRUE(eventually([&] { return card_with_state_shown(look(page["server"])); }))
        << "the catalogue stays";

    // Play: a check that finds nothing to do, then the stand-in Prism starts on the instance and
    // joins the server; the window then goes out of the way, as the settings say.
    const std::size_t checks = calls("prepare");
    press(page["play"]);
    ASSERT_TRUE(called("prepare", checks)) << log();
    ASSERT_TRUE(called("play", 0, install_guard_time)) << log();
    const std::vector<ArgumentRecord> starts = wait_for_argument_records(prism_log(), 1);
    ASSERT_EQ(starts.size(), 1u) << read_text(prism_log());
    EXPECT_EQ(starts[0], (ArgumentRecord{"--dir", (home() / "data").string(), "--launch", "gtnh",
                                         "--server", m_pack->manifest().server}));
    EXPECT_EQ(memory_line(), "MaxMemAlloc=" + std::to_string(memory));
    EXPECT_TRUE(eventually([&] { return m_x.has_state(m_window, "_NET_WM_STATE_HIDDEN"); }))
        << "the window was not minimised after the start";
    EXPECT_TRUE(m_app->running()) << log();
}

} // namespace
} // namespace tolvek::test
