#include "net/manifest_fetch.h"

#include <cerrno>
#include <new>

#include "core/utf8.h"
#include "net/bad_hosts.h"
#include "net/manifest_check.h"
#include "platform/os_error.h"

namespace tolvek {

Result<std::size_t> ManifestFetch::start(HttpGroup& group) {
    HttpClient client = TRY(build_http_client(true));
    HttpHandlers handlers = collect_response(m_response);
    // A rejected status is decided by the head alone: its body is not awaited, so a body that
    // stalls or breaks off cannot turn the rejection into a failing host.
    handlers.on_head = [this](const HttpHead& head) {
        m_response.head = head;
        return is_error_status(head.status) ? HttpFlow::stop : HttpFlow::proceed;
    };
    return group.add(client, HttpRequest{m_url, {}, max_manifest_answer_bytes},
                     std::move(handlers));
}

Result<Manifest> ManifestFetch::finish(const Result<HttpEnd>& transfer) {
    if (!transfer) {
        mark_bad_host(m_url);
        return tl::unexpected(transfer.error());
    }
    if (is_error_status(m_response.head.status))
        return tl::unexpected(http_status_error(m_response.head.status, m_url));
    try {
        std::string text = to_utf8_lossy(std::move(m_response.body));
        m_response.body = std::string();
        Manifest manifest = TRY(deserialize_manifest_text(text));
        TRY_VOID(check_manifest_list(manifest));
        return manifest;
    } catch (const std::bad_alloc&) {
        return tl::unexpected(system_error(ENOMEM));
    }
}

Result<Manifest> fetch_manifest(const std::string& url) {
    HttpGroup group;
    ManifestFetch fetch(url);
    TRY(fetch.start(group));
    auto finished = group.wait_next();
    return fetch.finish(finished ? finished->result : fail(ErrorKind::connection, "request lost"));
}

} // namespace tolvek
