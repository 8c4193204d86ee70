#pragma once

// What the real window's tests and pictures run the launcher against: the demo pack served by
// nginx, a real server-list ping server that the pack's list names, and a home folder.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/demo_pack_hosts.h"
#include "support/ping_peer.h"

namespace tolvek::test {

// What the ping server answers.
struct PingAnswer {
    std::string version;
    std::int64_t online = 0;
    std::int64_t max = 0;
    std::vector<std::string> names;
};

// The most the server-list ping can carry to the server card: 12 names of 16 characters (the
// longest a player name can be) and a version long enough to take two lines beside the ping.
PingAnswer largest_ping_answer();

class Scene {
public:
    // Serves a demo pack made with `options` from `folder`/pack, with the ping server's address
    // as the list's server. Fails the test when either cannot start.
    Scene(const std::filesystem::path& folder, const PingAnswer& answer,
          demo::PackOptions options = {});

    DemoNginx& pack() { return *m_pack; }
    std::filesystem::path home() const { return m_folder / "game home"; }
    // The environment of the launcher's window on this scene.
    std::map<std::string, std::string> app_env() const;

    // The game installed from the pack, as the main button would.
    void install();
    // The pack's list stored as a check would leave it, so that the card asks the server.
    void store_list();
    // The server goes offline.
    void stop_ping() { m_ping.reset(); }
    // The pack's addresses stop answering.
    void stop_pack() { m_pack.reset(); }

private:
    std::filesystem::path m_folder;
    std::unique_ptr<NodePingServer> m_ping;
    std::unique_ptr<DemoNginx> m_pack;
};

} // namespace tolvek::test
