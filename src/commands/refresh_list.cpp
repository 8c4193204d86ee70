#include "commands/commands.h"

#include <new>

#include "home/home.h"
#include "home/manifest_urls.h"
#include "install/busy_lock.h"
#include "net/newest_manifest.h"

namespace tolvek {

namespace {

// Stores a strictly newer list; every failure on the way only means "nothing new".
bool store_newer_list() {
    const auto home = home_dir();
    auto cached = load_cached_manifest(home);
    if (!cached)
        return false;
    const std::uint64_t revision = cached->revision;
    cached.reset();

    auto newest = fetch_newest_manifest(home, manifest_url_list(home));
    if (!newest || newest->revision <= revision)
        return false;
    auto busy = try_begin_download();
    if (!busy)
        return false;
    return save_manifest(home, *newest).has_value();
}

} // namespace

Result<std::string> refresh_list() {
    try {
        return store_newer_list() ? "true" : "false";
    } catch (const std::bad_alloc&) {
        // A list too large for the memory left is nothing new either.
        return "false";
    }
}

} // namespace tolvek
