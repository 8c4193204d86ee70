/*
 * Runs the server_status command against a live, a closed and a silent server and compares the
 * printed JSON byte for byte. The fixture sets TOLVEK_HOME to its temp folder, store_server() puts
 * a manifest there, and invoke() then starts the command as a child process, so storing has to
 * come first. Without a stored list the command is called in this process instead, to look at its
 * error text.
 */
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/commands.h"
#include "home/manifest.h"
#include "json/json_writer.h"
#include "support/manifests.h"
#include "support/ping_peer.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace tolvek {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

class ServerStatusCommand : public test::TempDirTest {
protected:
    ServerStatusCommand() : m_home("TOLVEK_HOME", dir().c_str()) {}

    void store_server(const std::string& server) {
        ASSERT_TRUE(save_manifest(dir(), test::minimal_manifest(server)));
    }

    // tolvek-invoke server_status, as a separate process, and how long it took.
    test::ProcessResult invoke(Clock::duration& took) {
        // Starting and ending the process counts too, so limits on took need slack beyond the
        // command's own.
        const auto start = Clock::now();
        test::ProcessResult run = test::run_process({TOLVEK_INVOKE_PATH, "server_status"});
        took = Clock::now() - start;
        return run;
    }

private:
    test::ScopedEnv m_home;
};

// The answer with its ping time replaced by 0, which cannot be foretold.
std::string without_ping_time(std::string answer) {
    // Cuts from behind the colon to the next closing brace, so ping_ms must stay the last key:
    // "ping_ms":37} becomes "ping_ms":0}, and the newline after it survives. An answer lacking the
    // key comes back unchanged.
    const std::string key = "\"ping_ms\":";
    const std::size_t at = answer.find(key);
    if (at == std::string::npos)
        return answer;
    const std::size_t end = answer.find('}', at);
    return answer.replace(at + key.size(), end - at - key.size(), "0");
}

TEST_F(ServerStatusCommand, WithoutAStoredListIsNoManifest) {
    Result<std::string> answer = server_status();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().text, "no manifest");
}

TEST_F(ServerStatusCommand, AnswersWhatTheRealServerServes) {
    if (auto reason = test::NodePingServer::unavailable_reason())
        GTEST_SKIP() << *reason;
    test::NodePingServer server("GT New Horizons 2.7.2", 7, 60, {"alice", "Боб", "carol"});
    ASSERT_NE(server.port(), 0);
    store_server("127.0.0.1:" + std::to_string(server.port()));
    Clock::duration took{};
    const test::ProcessResult run = invoke(took);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(without_ping_time(run.out),
              R"({"online":true,"players":7,"max":60,"names":["alice","Боб","carol"],)"
              R"("version":"GT New Horizons 2.7.2","ping_ms":0})"
              "\n");
}

TEST_F(ServerStatusCommand, NothingListeningIsOfflineWithinTheLimit) {
    std::uint16_t port = 0;
    {
        // Leaving this scope destroys the peer before the command runs; just its port number is
        // kept.
        test::ScriptedPingServer gone(test::PingScript{});
        port = gone.port();
    }
    store_server("127.0.0.1:" + std::to_string(port));
    Clock::duration took{};
    const test::ProcessResult run = invoke(took);
    // Being offline is an answer, not a failure, so the exit code is still 0.
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, R"({"online":false,"players":0,"max":0,"names":[],"version":"","ping_ms":0})"
                       "\n");
    EXPECT_LT(took, 5s);
}

TEST_F(ServerStatusCommand, ASilentServerIsOfflineAfterTheLimit) {
    test::PingScript silent;
    // The peer holds on without reading the request, so only the command's own time limit ends the
    // wait.
    silent.read_request = false;
    silent.then = test::PingScript::Then::hold;
    test::ScriptedPingServer server(silent);
    store_server("127.0.0.1:" + std::to_string(server.port()));
    Clock::duration took{};
    const test::ProcessResult run = invoke(took);
    EXPECT_EQ(run.out, R"({"online":false,"players":0,"max":0,"names":[],"version":"","ping_ms":0})"
                       "\n");
    EXPECT_LT(took, 8s); // the 5 seconds, with room for a loaded machine
}

} // namespace
} // namespace tolvek
