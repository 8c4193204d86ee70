// Pictures of the launcher's real window for review: the page's eight main states (as
// scripts/page-screenshots.sh draws them in chromium) as WebKitGTK draws them, at the window's
// normal size and its smallest, against the demo pack served by nginx and a real server-list
// ping server. The launcher runs its real commands; the page is driven through the probe build.
// Run by scripts/window-screenshots.sh, which names the folder in TOLVEK_SHOTS_DIR.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "page_probe.h"
#include "png_file.h"
#include "scene.h"
#include "support/temp_dir.h"
#include "support/test_http_server.h"
#include "x_display.h"

namespace tolvek::test {
namespace {

namespace fs = std::filesystem;

// Long enough for the bar to be seen moving, short enough for a sanitizer build.
constexpr std::chrono::seconds install_guard_time{240};

const std::vector<std::pair<int, int>> sizes = {{1040, 640}, {900, 560}};

class WindowShots : public TempDirTest {
protected:
    void SetUp() override {
        const char* folder = std::getenv("TOLVEK_SHOTS_DIR");
        ASSERT_TRUE(folder && *folder) << "TOLVEK_SHOTS_DIR names no folder";
        m_folder = folder;
        fs::create_directories(m_folder);
        ASSERT_TRUE(m_x.connected()) << "no X display";
        // Each answer of the pack is slowed, so that the installation can be caught on its way.
        m_rate = std::make_unique<ScopedEnv>("DEMO_RATE_LIMIT", "1m");
        demo::PackOptions options;
        options.total_bytes = 16ULL << 20;
        options.file_count = 120;
        m_scene = std::make_unique<Scene>(dir(), largest_ping_answer(), options);
        ASSERT_FALSE(HasFailure());
    }

    PageProbe& page() { return m_window->page(); }

    // Runs `script` in the page.
    bool act(const std::string& script) {
        if (page().run(script))
            return true;
        ADD_FAILURE() << script << ": " << page().last_error();
        return false;
    }
    bool wait_for(const std::string& condition, std::chrono::seconds limit = window_guard_time) {
        if (page().wait_until(condition, limit))
            return true;
        ADD_FAILURE() << "never: " << condition << "\nthe page shows: "
                      << page()
                             .run("return [document.getElementById('p-text').textContent, "
                                  "document.getElementById('srv-state').textContent, "
                                  "Array.from(document.querySelectorAll('.pack-actions'))"
                                  ".map((box) => box.dataset.pack + ': ' + box.textContent)]")
                             .value_or(page().last_error());
        return false;
    }

    // The window at each size, once the page has laid itself out for it and drawn.
    bool shoot(const std::string& state) {
        for (const auto& [width, height] : sizes) {
            if (!m_window->resize(width, height) ||
                !act("await new Promise((done) => "
                     "requestAnimationFrame(() => requestAnimationFrame(done)))"))
                return false;
            // The news column does not move: once it holds still the new size is drawn.
            const std::map<std::string, Box> news = page().boxes({{"news", ".news"}});
            if (!news.contains("news") || !m_window->still(news.at("news"))) {
                ADD_FAILURE() << state << ": the page does not hold still";
                return false;
            }
            const fs::path file = m_folder / (state + "-" + std::to_string(width) + "x" +
                                              std::to_string(height) + ".png");
            if (!write_png(file, m_window->look())) {
                ADD_FAILURE() << "cannot write " << file;
                return false;
            }
        }
        return true;
    }

    // A new list in which `count` core files have new bytes, so that a check updates them, and
    // whose JourneyMap jar is a new one from a server that stops after 40 % of it: a job on it
    // stays at that share until the read time-out ends it with a failure.
    void publish_next_list(int count) {
        Manifest manifest = m_scene->pack().manifest();
        ++manifest.revision;
        int changed = 0;
        for (FileEntry& entry : manifest.files) {
            if (changed == count)
                break;
            if (!entry.source.parts.empty())
                continue;
            entry.source = m_scene->pack().add_file(
                "files/updated-" + std::to_string(changed) + ".cfg",
                "# updated\nvalue=" + std::to_string(changed) + "\n");
            ++changed;
        }
        for (Addon& addon : manifest.addons) {
            if (addon.id != "journeymap")
                continue;
            // Large enough for the download to report its share before it stops.
            std::string bytes(4 << 20, '\0');
            std::mt19937 random(7);
            for (char& byte : bytes)
                byte = static_cast<char>(random() & 0xff);
            FileSource& source = addon.files.front().source;
            source = m_scene->pack().add_file("addons/journeymap-big.jar", bytes);
            Reply reply;
            reply.body = std::move(bytes);
            reply.stall_after = reply.body.size() * 2 / 5;
            m_stalling.on("/journeymap.jar", std::move(reply));
            source.url = m_stalling.url("/journeymap.jar");
        }
        m_scene->pack().publish(manifest);
    }

    fs::path m_folder;
    XDisplay m_x;
    std::unique_ptr<ScopedEnv> m_rate;
    std::unique_ptr<Scene> m_scene;
    TestHttpServer m_stalling;
    std::unique_ptr<ProbeWindow> m_window;
};

TEST_F(WindowShots, TheEightStates) {
    m_window = std::make_unique<ProbeWindow>(m_x, m_scene->app_env(), dir());
    ASSERT_TRUE(m_window->found());

    // 1. A first start: nothing installed, no list stored yet, so no server address.
    ASSERT_TRUE(wait_for("document.getElementById('srv-state').textContent === "
                         "'адрес сервера появится после проверки' && "
                         "document.getElementById('p-text').textContent.startsWith('Нажми')"));
    ASSERT_TRUE(shoot("1-first-start"));

    // 2. The installation on its way: the main button greyed, a download's share in the bar.
    ASSERT_TRUE(act("document.getElementById('play').click()"));
    ASSERT_TRUE(wait_for("document.getElementById('p-text').textContent.includes(' из ') && "
                         "parseFloat(document.getElementById('p-fill').style.width) > 15",
                         install_guard_time));
    ASSERT_TRUE(shoot("2-installing"));
    ASSERT_TRUE(wait_for("!document.getElementById('play').disabled && "
                         "document.getElementById('play-text').textContent === 'ИГРАТЬ' && "
                         "document.getElementById('srv-names').children.length === 12",
                         install_guard_time));

    // 3. Ready: a check that brought three changed files, the server online with the most
    // names the ping carries.
    publish_next_list(3);
    ASSERT_TRUE(act("document.getElementById('check').click()"));
    ASSERT_TRUE(
        wait_for("document.getElementById('p-text').textContent === 'Готово: обновлено файлов: 3'",
                 install_guard_time));
    ASSERT_TRUE(shoot("3-ready"));

    // 5. Settings, just saved; then with the list of a drop-down open.
    ASSERT_TRUE(act("document.getElementById('open-settings').click(); "
                    "document.getElementById('set-join').click(); "
                    "document.getElementById('set-join').click()"));
    ASSERT_TRUE(wait_for("document.getElementById('set-message').textContent === "
                         "'Сохранено, сработает при следующем запуске игры.' && "
                         "document.getElementById('settings').getAnimations().length === 0"));
    ASSERT_TRUE(shoot("5-settings"));
    {
        ASSERT_TRUE(m_window->resize(1040, 640));
        const std::map<std::string, Box> select = page().boxes({{"select", "#set-window"}});
        ASSERT_TRUE(select.contains("select"));
        const std::size_t before = m_x.popups(100, 60).size();
        const Rect at = m_window->on_screen(select.at("select").inner());
        ASSERT_TRUE(eventually([&] { return !m_x.pointer_grabbed(); }));
        m_x.click(at.x + at.width / 2, at.y + at.height / 2);
        ASSERT_TRUE(eventually([&] { return m_x.popups(100, 60).size() > before; }))
            << "the drop-down did not open";
        // Once the list is drawn and holds still.
        const Rect menu = m_x.popups(100, 60).back();
        const Rect window = m_x.geometry(m_window->window());
        ASSERT_TRUE(m_window->still({double(menu.x - window.x), double(menu.y - window.y),
                                     double(menu.width), double(menu.height)}));
        ASSERT_TRUE(write_png(m_folder / "5-settings-list-1040x640.png", m_window->look()));
        m_x.key("Escape");
        ASSERT_TRUE(eventually([&] { return m_x.popups(100, 60).size() == before; }));
    }

    // 6. The catalogue with a job on its way, held at 40 % of its download.
    ASSERT_TRUE(act("document.getElementById('close-settings').click(); "
                    "document.getElementById('open-addons').click()"));
    ASSERT_TRUE(wait_for("document.querySelector('[data-pack=\"journeymap\"] .act') !== null && "
                         "document.getElementById('addons').getAnimations().length === 0"));
    ASSERT_TRUE(act("document.querySelector('[data-pack=\"journeymap\"] .act').click()"));
    ASSERT_TRUE(wait_for(
        "/^[1-9]\\d* %$/.test(document.querySelector('[data-pack=\"journeymap\"] .act.load')"
        "?.textContent ?? '')",
        install_guard_time));
    ASSERT_TRUE(shoot("6-addon-list"));

    // 8. The job failed: its text above the add-on's button, the main button free again.
    ASSERT_TRUE(
        wait_for("document.querySelector('[data-pack=\"journeymap\"] .pack-error') !== null && "
                 "!document.getElementById('play').disabled",
                 install_guard_time));
    ASSERT_TRUE(shoot("8-failed-job"));

    // 7. The page of one add-on.
    ASSERT_TRUE(
        act("Array.from(document.querySelectorAll('#shop-list .pack')).find((card) => "
            "card.textContent.includes('Complementary')).querySelector('.pack-text').click()"));
    ASSERT_TRUE(wait_for("!document.getElementById('shop-page').hidden"));
    ASSERT_TRUE(shoot("7-addon-page"));

    // 4. Offline: neither the list nor the server answers; the check plays with what is there.
    m_scene->stop_ping();
    m_scene->stop_pack();
    ASSERT_TRUE(act("document.getElementById('close-addons').click(); "
                    "document.getElementById('check').click()"));
    ASSERT_TRUE(wait_for("document.getElementById('p-text').textContent.startsWith('Список') && "
                         "document.getElementById('srv-state').textContent === 'не отвечает'",
                         install_guard_time));
    ASSERT_TRUE(shoot("4-offline-notice"));
}

} // namespace
} // namespace tolvek::test
