/*
 * Builds the backdrop for a launcher run: the ping server starts first, because the pack's list
 * must carry its port, and the pack is served after it. The home folder then starts out missing,
 * and a test fills it either with a whole installation or with just the stored list. Both of those
 * read the pack, so they need a constructor that got to its end and a pack not yet stopped.
 */
#include <gtest/gtest.h>

#include "scene.h"

#include <cstdlib>

#include "home/manifest.h"
#include "support/invoke.h"

namespace tolvek::test {

namespace fs = std::filesystem;

PingAnswer largest_ping_answer() {
    return {"GT New Horizons 2.7.2 · Forge 10.13.4.1614 · Java 21",
            14,
            20,
            {"Aleksandr_Petrov", "GregTechEnjoyer1", "xXx_Builder_xXx", "Nadezhda_Romanov",
             "MinerOfTheNorth7", "LongestNameHere_", "Steve_The_Miner_", "EnderDragonSlay",
             "Vasiliy_Ivanovic", "TinkerConstruct_", "ThaumcraftFan_42", "OrbitalPlatform1"}};
}

Scene::Scene(const fs::path& folder, const PingAnswer& answer, demo::PackOptions options)
    : m_folder(folder) {
    // A constructor cannot use ASSERT_*, so the failure is only recorded and m_pack stays null;
    // callers check HasFailure() before going on.
    if (auto reason = NodePingServer::unavailable_reason()) {
        ADD_FAILURE() << *reason;
        return;
    }
    m_ping = std::make_unique<NodePingServer>(answer.version, answer.online, answer.max,
                                              answer.names);
    if (m_ping->port() == 0)
        return;
    options.server = "127.0.0.1:" + std::to_string(m_ping->port());
    m_pack = std::make_unique<DemoNginx>(m_folder / "pack", std::move(options));
}

std::map<std::string, std::string> Scene::app_env() const {
    // The GUI process keeps ASan's checks but not its leak report: GTK and WebKit keep
    // allocations until the process ends.
    std::string asan = "detect_leaks=0";
    // The outer options go first because the sanitizer lets a later setting override an earlier
    // one, so detect_leaks=0 wins.
    if (const char* outer = std::getenv("ASAN_OPTIONS"))
        asan = std::string(outer) + ":" + asan;
    return {{"TOLVEK_HOME", home().string()},
            {"TOLVEK_MANIFEST", m_pack ? m_pack->manifest_url() : ""},
            {"TOLVEK_PRISM_EXE", ""},
            {"TOLVEK_STANDIN_LOG", (m_folder / "prism-args.log").string()},
            {"ASAN_OPTIONS", asan},
            {"http_proxy", ""},
            {"HTTP_PROXY", ""},
            {"all_proxy", ""},
            {"ALL_PROXY", ""}};
}

void Scene::install() {
    // Runs to completion before returning; a failed ASSERT leaves only this function.
    const InvokeRun run = run_invoke({home(), m_pack->manifest_url()}, {"prepare"});
    ASSERT_EQ(run.exit_code, 0) << run.answer;
}

void Scene::store_list() {
    fs::create_directories(home());
    Result<void> saved = save_manifest(home(), m_pack->manifest());
    ASSERT_TRUE(saved) << saved.error().text;
}

} // namespace tolvek::test
