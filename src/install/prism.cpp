/*
 * Builds Prism's argument vectors from one shared prefix, to which the launch command may add a
 * server. It starts no process itself.
 */
#include "install/prism.h"

#include "home/home.h"

namespace tolvek {

namespace {

std::vector<std::string> prism_command(const std::filesystem::path& home, std::string_view action) {
    return {prism_exe(home).string(), "--dir", prism_data_dir(home).string(), std::string(action),
            std::string(k_prism_instance)};
}

} // namespace

std::vector<std::string> prism_launch_command(const std::filesystem::path& home,
                                              std::string_view server) {
    auto argv = prism_command(home, "--launch");
    // Without this test an empty server would leave "--server" followed by an empty argument.
    if (!server.empty()) {
        argv.emplace_back("--server");
        argv.emplace_back(server);
    }
    return argv;
}

std::vector<std::string> prism_show_command(const std::filesystem::path& home) {
    return prism_command(home, "--show");
}

} // namespace tolvek
