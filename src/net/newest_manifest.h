#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "home/manifest.h"
#include "net/http_client.h"

namespace tolvek {

class ManifestFetch;

// One race for the newest list, in two steps, so that a caller can read its own files while the
// requests are on their way: start() sends them, finish() waits for the answers and picks.
class ManifestRace {
public:
    ManifestRace();
    // Abandons the requests still running.
    ~ManifestRace();
    ManifestRace(const ManifestRace&) = delete;
    ManifestRace& operator=(const ManifestRace&) = delete;

    // Asks every address at once; returns once the requests are on their way.
    void start(const std::vector<std::string>& urls);
    // Lets the requests go on without waiting for them (between a caller's other steps).
    void drive();
    // The newest acceptable list by the rules of fetch_newest_manifest, with `floor` the lowest
    // revision taken.
    Result<Manifest> finish(std::uint64_t floor);

private:
    HttpGroup m_group;
    std::vector<std::unique_ptr<ManifestFetch>> m_fetches;
    std::map<std::size_t, ManifestFetch*> m_by_request;
    std::vector<Error> m_failed_at_start;
};

// Asks every address at once and keeps the newest acceptable list: a list below the cached
// revision (ignored when that lies more than a day ahead of the clock) is refused, and of equal
// revisions the first to arrive wins. Each wait for the next answer is limited (long while no list
// was accepted, short afterwards); fetches still running then are abandoned. Stores nothing.
Result<Manifest> fetch_newest_manifest(const std::filesystem::path& home,
                                       const std::vector<std::string>& urls);

// The lowest revision a fetched list may have.
std::uint64_t revision_floor(const std::filesystem::path& home);
// The same for the cached list `cached` (nothing: none is cached).
std::uint64_t revision_floor(const std::optional<Manifest>& cached);

} // namespace tolvek
