#pragma once

// Which add-ons a job wants: one player's choice applied to the set of enabled ids (one_of
// groups), the locked read-change-write of settings.json for one choice, and the picking of
// add-ons out of the list in list order.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/error.h"
#include "home/manifest.h"
#include "home/settings.h"
#include "home/state.h"

namespace tolvek {

// Switching an add-on on (install and enable) or off (remove and disable).
enum class AddonChoice { off, on };

// Applies one choice to `enabled`: `id` is taken out; when switching on, the first add-on of
// `addons` with that exact id is put in, after every add-on of its exclusivity group (one_of set
// and the same `group`, an empty group being one group too) was taken out when it has one_of set
// itself. An id that no add-on has stays out.
void apply_addon_choice(std::set<std::string>& enabled, const std::vector<Addon>& addons,
                        const std::string& id, AddonChoice choice);

// Under settings_lock: reads settings.json afresh, applies switching `id` on, and writes the
// whole settings back by the safe JSON write. The settings as saved, or the write's failure.
Result<Settings> enable_addon(const std::filesystem::path& home, const Manifest& manifest,
                              const std::string& id);
// The same for switching off: only `id` leaves the enabled set.
Result<Settings> disable_addon(const std::filesystem::path& home, const std::string& id);

// A deep copy of one add-on, every file and address included.
Addon clone_addon(const Addon& addon);

// Whether an add-on belongs to a selection, given whether its files are installed.
using AddonPredicate = std::function<bool(const Addon& addon, bool installed)>;

// Iteration step: from `at` on, the next add-on of `addons` for which `predicate` holds with its
// installed flag (addon_files_present against `managed`, computed for every add-on passed), as a
// copy; `at` then stands after it. Nothing when the list is used up.
std::optional<Addon> next_addon_matching_installed(const std::filesystem::path& home,
                                                   const std::vector<Addon>& addons,
                                                   const std::map<std::string, Managed>& managed,
                                                   const AddonPredicate& predicate,
                                                   std::size_t& at);

// Iteration step: from `at` on, a copy of the next add-on whose id is in `ids`; `at` then stands
// after it. Nothing when the list is used up.
std::optional<Addon> next_enabled_addon(const std::vector<Addon>& addons,
                                        const std::set<std::string>& ids, std::size_t& at);

// Every add-on that next_addon_matching_installed yields, in list order.
std::vector<Addon> select_addons_matching_installed(const std::filesystem::path& home,
                                                    const std::vector<Addon>& addons,
                                                    const std::map<std::string, Managed>& managed,
                                                    const AddonPredicate& predicate);
// Every add-on that next_enabled_addon yields, in list order.
std::vector<Addon> select_enabled_addons(const std::vector<Addon>& addons,
                                         const std::set<std::string>& ids);

// The selections of one switch. Each predicate keeps references to what it compares with, which
// must outlive it. Ids are compared as exact texts.
// Rollback: installed and enabled before the switch.
AddonPredicate is_installed_old_addon(const std::set<std::string>& old_enabled);
// Switch: the target, or installed and enabled before the switch.
AddonPredicate is_target_or_installed_old_addon(const std::set<std::string>& old_enabled,
                                                const std::string& target);
// Final: enabled after the switch, and the target or installed.
AddonPredicate is_target_or_installed_new_addon(const std::set<std::string>& new_enabled,
                                                const std::string& target);

} // namespace tolvek
