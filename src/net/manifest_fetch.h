#pragma once

// Fetching the list from one address: the request, the body as text, the strict reading and the
// checks of the whole list.

#include <cstdint>
#include <optional>
#include <string>

#include "core/error.h"
#include "home/manifest.h"
#include "net/http_client.h"

namespace tolvek {

// The largest list answer taken, encoded and decoded alike: far above any real list (20,000
// files make about 6 MB), so that a gzip bomb or an endless body ends as a list too large, with
// the memory it took in proportion.
inline constexpr std::uint64_t max_manifest_answer_bytes = std::uint64_t{64} << 20;

// One address's fetch, driven inside an HttpGroup together with the fetches of other addresses.
class ManifestFetch {
public:
    explicit ManifestFetch(std::string url) : m_url(std::move(url)) {}

    const std::string& url() const { return m_url; }

    // Builds a client with gzip on and adds the request to `group`; returns its number there.
    // A client that cannot be built is the fetch's failure (no host is marked).
    Result<std::size_t> start(HttpGroup& group);

    // The fetch's result once its request has finished with `transfer`. A transfer failure marks
    // the address's host as failing; a rejected status does not. A list too large for the memory
    // left is a failure of kind system (ENOMEM).
    Result<Manifest> finish(const Result<HttpEnd>& transfer);

private:
    std::string m_url;
    HttpResponse m_response;
};

// One address fetched on its own.
Result<Manifest> fetch_manifest(const std::string& url);

} // namespace tolvek
