#pragma once

// The hosts whose addresses failed during the current job; later downloads try them last.

#include <functional>
#include <set>
#include <string>
#include <string_view>

namespace tolvek {

// The host key of an address: its third "/"-separated piece (for "https://host:port/path" that is
// "host:port", any user part included), or the whole address when it has fewer than two "/";
// lower-cased with full Unicode lower-casing.
std::string url_host(std::string_view url);

// Adds the host key of `url` to the process-wide set of failing hosts.
void mark_bad_host(std::string_view url);

// Empties the set of failing hosts.
void clear_bad_hosts();

// Runs `look` with the set held under its mutex; a set that was never marked reads as empty.
// `look` must not wait for anything or touch the set through the functions above.
void with_bad_hosts(const std::function<void(const std::set<std::string>& hosts)>& look);

// Whether the host key of `url` is in the set right now.
bool is_bad_host(std::string_view url);

} // namespace tolvek
