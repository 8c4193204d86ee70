#include "net/newest_manifest.h"

#include <map>
#include <memory>

#include "net/manifest_fetch.h"
#include "net/timings.h"
#include "platform/platform.h"

namespace tolvek {

namespace {

// A cached revision this far ahead of the clock is taken for a mistake, not a floor.
constexpr std::uint64_t clock_slack_seconds = 86'400;

} // namespace

std::uint64_t revision_floor(const std::filesystem::path& home) {
    return revision_floor(load_cached_manifest(home));
}

std::uint64_t revision_floor(const std::optional<Manifest>& cached) {
    if (!cached)
        return 0;
    std::uint64_t now = platform::unix_time_seconds();
    return cached->revision <= now + clock_slack_seconds ? cached->revision : 0;
}

ManifestRace::ManifestRace() = default;
ManifestRace::~ManifestRace() = default;

void ManifestRace::start(const std::vector<std::string>& urls) {
    for (const auto& url : urls) {
        m_fetches.push_back(std::make_unique<ManifestFetch>(url));
        auto request = m_fetches.back()->start(m_group);
        if (request)
            m_by_request[*request] = m_fetches.back().get();
        else
            m_failed_at_start.push_back(std::move(request).error());
    }
    // One turn of the group puts the requests on their way; the answers wait for finish().
    drive();
}

void ManifestRace::drive() {
    if (!m_by_request.empty())
        m_group.drive();
}

Result<Manifest> ManifestRace::finish(std::uint64_t floor) {
    const FetchTimings timings = fetch_timings();
    std::optional<Manifest> best;
    std::optional<Error> last_failure;
    auto take = [&](Result<Manifest> fetched) {
        if (!fetched) {
            last_failure = std::move(fetched).error();
        } else if (fetched->revision < floor) {
            last_failure = Error{ErrorKind::text, "на сервере обновлений старый список", 0};
        } else if (!best || fetched->revision > best->revision) {
            best = std::move(*fetched);
        }
    };
    // A fetch whose client could not be built has finished before any other.
    for (auto& failure : m_failed_at_start)
        take(tl::unexpected(std::move(failure)));
    m_failed_at_start.clear();

    while (m_group.pending() > 0) {
        auto finished = m_group.wait_next(best ? timings.race_more : timings.race_first);
        if (!finished)
            break; // a quiet spell ends the race; the rest are abandoned with the group
        take(m_by_request.at(finished->id)->finish(finished->result));
    }

    if (best)
        return std::move(*best);
    if (last_failure)
        return tl::unexpected(std::move(*last_failure));
    return fail("нет адреса списка");
}

Result<Manifest> fetch_newest_manifest(const std::filesystem::path& home,
                                       const std::vector<std::string>& urls) {
    const std::uint64_t floor = revision_floor(home);
    ManifestRace race;
    race.start(urls);
    return race.finish(floor);
}

} // namespace tolvek
