#pragma once

// Resource-pack names as the game's options.txt lists them: the packs the launcher manages, the
// manifest's order of packs and where a newly managed pack goes in the player's list.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "home/manifest.h"
#include "home/state.h"

namespace tolvek {

// One resource pack of the manifest and the one_of flag of the add-on that lists it (false for
// the core files).
struct PackOrderEntry {
    std::string name;
    bool one_of = false;
    bool operator==(const PackOrderEntry&) const = default;
};

// The pack name of a managed path: the rest after "resourcepacks/" (exact, case-sensitive prefix)
// when it holds no further "/"; nothing for any other path.
std::optional<std::string_view> managed_resource_pack_name(std::string_view path);

// The names of managed files directly in "resourcepacks/" (exact, case-sensitive prefix; no
// further "/"), in key order of `files`; duplicates possible.
std::vector<std::string> managed_resource_pack_names(const std::map<std::string, Managed>& files);

// managed_resource_pack_names of state.files, sorted by bytes and without duplicates.
std::set<std::string> managed_resource_packs(const State& state);

// The pack name of a listed path: the path with every "\" turned into "/", when it starts with
// "resourcepacks/" (case-sensitive), the rest (which may hold "/" or be empty) with `one_of`;
// nothing for any other path.
std::optional<PackOrderEntry> resource_pack_of(std::string_view list_path, bool one_of);

// The manifest's packs in order: the core files' packs (one_of false), then every add-on's packs
// in list order with the add-on's one_of. A name may occur more than once; its first occurrence
// is its rank.
std::vector<PackOrderEntry> pack_order(const Manifest& manifest);

// Inserts `name` (not yet in `list`) where the manifest's order puts it: before the first entry
// ranked after it, else after the last entry ranked before it, else at the top for a one_of
// pack, else at the end. Entries not in `order` are never anchors; a name not in `order` goes
// before the first entry that is in it, else at the end.
void place_resource_pack(std::vector<std::string>& list, const std::string& name,
                         const std::vector<PackOrderEntry>& order);

// The value of a "resourcePacks:" line read as a JSON array of texts, with JSON white space
// allowed around the tokens; nothing for an empty value, anything after the closing bracket or
// anything that is not an array of texts.
std::optional<std::vector<std::string>> parse_resource_packs_value(std::string_view value);

// The list as compact JSON: "[" texts in double quotes separated by "," "]", escaped as JSON
// requires, every other character as it stands.
std::string format_resource_packs_value(const std::vector<std::string>& packs);

} // namespace tolvek
