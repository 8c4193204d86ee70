#pragma once

// The demo pack served for end-to-end tests: by nginx through scripts/serve-demo.sh, or by the
// in-process fault server so that a test can make single addresses misbehave.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "demo_pack/demo_pack.h"
#include "home/manifest.h"
#include "support/background_process.h"
#include "support/test_http_server.h"

namespace tolvek::test {

// The pack's folder, its list and the changes a test makes to them.
class DemoPackHost {
public:
    virtual ~DemoPackHost() = default;

    const std::filesystem::path& folder() const { return m_folder; }
    const demo::PackOptions& options() const { return m_options; }
    // The list as last published.
    const Manifest& manifest() const { return m_manifest; }
    std::string manifest_url() const { return m_options.base_url + "/manifest.json"; }

    // Publishes a changed list: checked like a fetched one, written as manifest.json.
    void publish(const Manifest& manifest);
    // Serves `bytes` at the folder-relative `served` path; the source that lists it there.
    FileSource add_file(const std::string& served, std::string_view bytes);
    // Replaces the bytes behind an address of the pack (the listed checksum is not changed).
    void replace_file(const std::string& url, std::string_view bytes);

protected:
    // Makes the pack for `options` (with the base and mirror addresses already set).
    void make_pack(std::filesystem::path folder, demo::PackOptions options);
    // Called for every file written into the folder, with its folder-relative path.
    virtual void on_file(const std::string& served, std::string_view bytes) = 0;

private:
    std::filesystem::path m_folder;
    demo::PackOptions m_options;
    Manifest m_manifest;
};

// nginx on 127.0.0.1, started by scripts/serve-demo.sh, with the base address and a mirror.
class DemoNginx final : public DemoPackHost {
public:
    DemoNginx(const std::filesystem::path& folder, demo::PackOptions options = {});

private:
    void on_file(const std::string&, std::string_view) override {}
    std::unique_ptr<BackgroundProcess> m_script;
};

// The in-process fault server; every file of the pack is served with ranges honoured at the
// path of its address, and a test may put its own replies on any path.
class DemoFaultServer final : public DemoPackHost {
public:
    DemoFaultServer(const std::filesystem::path& folder, demo::PackOptions options = {});

    TestHttpServer& server() { return m_server; }
    // The server path behind an address of the pack.
    std::string path_of(const std::string& url) const;

private:
    void on_file(const std::string& served, std::string_view bytes) override;
    TestHttpServer m_server;
};

} // namespace tolvek::test
