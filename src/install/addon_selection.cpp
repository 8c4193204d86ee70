/*
 * Edits the set of enabled add-on ids and picks add-ons out of the list for a job. Enabling runs
 * apply_addon_choice on freshly loaded settings under the settings lock and saves the result,
 * while disabling erases the id directly. The selecting functions walk the list with an index held
 * by the caller, and the predicates at the end judge an add-on by its id and installed flag.
 */
#include "install/addon_selection.h"

#include "home/home.h"

namespace tolvek {

void apply_addon_choice(std::set<std::string>& enabled, const std::vector<Addon>& addons,
                        const std::string& id, AddonChoice choice) {
    // Erased for both choices, so each early return below leaves the id out, even when it was
    // enabled before.
    enabled.erase(id);
    if (choice == AddonChoice::off || addons.empty())
        return;
    const Addon* chosen = nullptr;
    for (const Addon& addon : addons) {
        if (addon.id == id) {
            chosen = &addon;
            break;
        }
    }
    if (!chosen)
        return;
    // With a and b enabled, and a and c both one_of in group g, choosing c erases a, keeps b and
    // ends with b and c. An add-on without one_of displaces nothing.
    if (chosen->one_of) {
        for (const Addon& addon : addons) {
            if (addon.one_of && addon.group == chosen->group)
                enabled.erase(addon.id);
        }
    }
    enabled.insert(id);
}

namespace {

Result<Settings> change_settings(const std::filesystem::path& home,
                                 const std::function<void(Settings&)>& change) {
    // Held from the load to the save: a change made in between by another holder of this lock
    // would otherwise be overwritten.
    std::lock_guard lock(settings_lock());
    Settings settings = load_settings(home);
    change(settings);
    TRY_VOID(save_settings_file(settings_path(home), settings));
    return settings;
}

} // namespace

Result<Settings> enable_addon(const std::filesystem::path& home, const Manifest& manifest,
                              const std::string& id) {
    return change_settings(home, [&](Settings& settings) {
        apply_addon_choice(settings.addons, manifest.addons, id, AddonChoice::on);
    });
}

Result<Settings> disable_addon(const std::filesystem::path& home, const std::string& id) {
    return change_settings(home, [&](Settings& settings) { settings.addons.erase(id); });
}

Addon clone_addon(const Addon& addon) {
    // The records are plain values: a copy shares nothing with the original.
    return addon;
}

std::optional<Addon> next_addon_matching_installed(const std::filesystem::path& home,
                                                   const std::vector<Addon>& addons,
                                                   const std::map<std::string, Managed>& managed,
                                                   const AddonPredicate& predicate,
                                                   std::size_t& at) {
    while (at < addons.size()) {
        // The index moves on before the test; otherwise the selecting loop would get the same
        // match forever. When b is the first match in a, b, c, a start at 0 returns b and leaves
        // 2.
        const Addon& addon = addons[at++];
        if (predicate(addon, addon_files_present(home, addon.files, managed)))
            return clone_addon(addon);
    }
    return std::nullopt;
}

std::optional<Addon> next_enabled_addon(const std::vector<Addon>& addons,
                                        const std::set<std::string>& ids, std::size_t& at) {
    while (at < addons.size()) {
        const Addon& addon = addons[at++];
        if (ids.contains(addon.id))
            return clone_addon(addon);
    }
    return std::nullopt;
}

std::vector<Addon> select_addons_matching_installed(const std::filesystem::path& home,
                                                    const std::vector<Addon>& addons,
                                                    const std::map<std::string, Managed>& managed,
                                                    const AddonPredicate& predicate) {
    std::vector<Addon> selection;
    std::size_t at = 0;
    while (auto addon = next_addon_matching_installed(home, addons, managed, predicate, at))
        selection.push_back(std::move(*addon));
    return selection;
}

std::vector<Addon> select_enabled_addons(const std::vector<Addon>& addons,
                                         const std::set<std::string>& ids) {
    std::vector<Addon> selection;
    std::size_t at = 0;
    while (auto addon = next_enabled_addon(addons, ids, at))
        selection.push_back(std::move(*addon));
    return selection;
}

AddonPredicate is_installed_old_addon(const std::set<std::string>& old_enabled) {
    return [&old_enabled](const Addon& addon, bool installed) {
        return installed && old_enabled.contains(addon.id);
    };
}

AddonPredicate is_target_or_installed_old_addon(const std::set<std::string>& old_enabled,
                                                const std::string& target) {
    return [&old_enabled, &target](const Addon& addon, bool installed) {
        // The target passes whether installed or not. With a and b enabled before, only a
        // installed and c as target, a and c are taken.
        return addon.id == target || (installed && old_enabled.contains(addon.id));
    };
}

AddonPredicate is_target_or_installed_new_addon(const std::set<std::string>& new_enabled,
                                                const std::string& target) {
    return [&new_enabled, &target](const Addon& addon, bool installed) {
        // The target must be enabled too: one just switched off, or a group member displaced by
        // the choice, drops out even while its files are still there.
        return new_enabled.contains(addon.id) && (addon.id == target || installed);
    };
}

} // namespace tolvek
