/*
 * Writes a demo pack to a folder and keeps what is served in step with later changes. Each host
 * settles its base address first, since the pack is made for that address, and then calls
 * make_pack. Files written go through on_file, where the fault server registers a reply; the nginx
 * host does nothing there, as its script is given the folder itself.
 */
#include "support/demo_pack_hosts.h"

#include <csignal>

#include <gtest/gtest.h>

#include "files/file_checksum.h"
#include "json/json_writer.h"
#include "net/manifest_check.h"
#include "support/temp_dir.h"

namespace tolvek::test {

namespace fs = std::filesystem;

void DemoPackHost::make_pack(fs::path folder, demo::PackOptions options) {
    m_folder = std::move(folder);
    m_options = std::move(options);
    m_options.stand_ins = TOLVEK_STAND_INS_DIR;
    auto manifest = demo::write_demo_pack(m_folder, m_options);
    if (!manifest) {
        ADD_FAILURE() << "the demo pack was not made: " << manifest.error().text;
        return;
    }
    m_manifest = std::move(*manifest);
    for (const auto& entry : fs::recursive_directory_iterator(m_folder)) {
        if (entry.is_regular_file())
            on_file(fs::relative(entry.path(), m_folder).generic_string(), read_text(entry.path()));
    }
}

void DemoPackHost::publish(const Manifest& manifest) {
    auto checked = check_manifest_list(manifest);
    // A list that fails the check ends the call here, so the folder, the served copy and
    // manifest() all keep the previous list.
    ASSERT_TRUE(checked) << checked.error().text;
    json::Writer out(json::Writer::Style::pretty);
    write_manifest(out, manifest);
    write_text(m_folder / "manifest.json", out.text());
    on_file("manifest.json", out.text());
    m_manifest = manifest;
}

// The published list is not touched: the returned source has to be put into a manifest and passed
// to publish before clients see it listed.
FileSource DemoPackHost::add_file(const std::string& served, std::string_view bytes) {
    write_text(m_folder / served, bytes);
    on_file(served, bytes);
    FileSource source;
    source.url = m_options.base_url + "/" + served;
    Sha256 sha;
    sha.update(bytes.data(), bytes.size());
    source.sha256 = sha.finish().value_or("");
    source.size = bytes.size();
    return source;
}

void DemoPackHost::replace_file(const std::string& url, std::string_view bytes) {
    const std::string served = demo::served_path(m_options, url);
    write_text(m_folder / served, bytes);
    on_file(served, bytes);
}

DemoNginx::DemoNginx(const fs::path& folder, demo::PackOptions options) {
    fs::create_directories(folder);
    m_script = std::make_unique<BackgroundProcess>(
        std::vector<std::string>{TOLVEK_SOURCE_DIR "/scripts/serve-demo.sh", folder.string()});
    std::string first_line;
    const bool serving = m_script->wait_for_out(
        [&](const std::string& out) {
            // The output may be read halfway through a line, so nothing is taken before the
            // newline has arrived; a cut-off port would still parse as a number.
            const auto end = out.find('\n');
            if (end == std::string::npos)
                return false;
            first_line = out.substr(0, end);
            return true;
        },
        std::chrono::seconds(90)); // nginx may need several tries for a free port on a busy machine
    if (!serving) {
        ADD_FAILURE() << "serve-demo.sh printed no address: " << m_script->err();
        return;
    }
    // "http://127.0.0.1:PORT/manifest.json"; the mirror listens on the next port.
    const std::string base = first_line.substr(0, first_line.rfind('/'));
    // The last colon is the one before the port, not the one after "http". With port 8080, the
    // text up to and including that colon is kept and 8081 is appended for the mirror.
    const auto colon = base.rfind(':');
    const int port = std::stoi(base.substr(colon + 1));
    options.base_url = base;
    options.mirror_url = base.substr(0, colon + 1) + std::to_string(port + 1);
    make_pack(folder, std::move(options));
}

DemoFaultServer::DemoFaultServer(const fs::path& folder, demo::PackOptions options) {
    options.base_url = m_server.url("");
    options.mirror_url.clear();
    // Called from this body and not from the base constructor, where on_file would still be pure
    // virtual. m_server is a member, so it is already built and can take the replies.
    make_pack(folder, std::move(options));
}

std::string DemoFaultServer::path_of(const std::string& url) const {
    return "/" + demo::served_path(options(), url);
}

void DemoFaultServer::on_file(const std::string& served, std::string_view bytes) {
    Reply reply;
    reply.body = std::string(bytes);
    reply.honour_range = true;
    m_server.on("/" + served, std::move(reply));
}

} // namespace tolvek::test
