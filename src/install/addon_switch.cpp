/*
 * Switches one add-on on or off and returns the text for the player. switch_addon loads the cached
 * manifest and the state and hands both to an AddonSwitch, whose run() fixes the add-on lists
 * before the first sync starts. Switching on syncs, saves the setting and syncs again to clear out
 * what the choice displaced; switching off syncs once and then saves. The syncs and the
 * options.txt update share the one state held by the object.
 */
#include "install/addon_switch.h"

#include <set>

#include "core/failure.h"
#include "home/home.h"
#include "home/list_path.h"
#include "home/manifest.h"
#include "home/settings.h"
#include "home/state.h"
#include "install/file_sync.h"
#include "install/options_resource_packs.h"
#include "install/resource_packs.h"
#include "net/bad_hosts.h"

namespace tolvek {

namespace {

constexpr const char* k_not_installed_text = "Сначала установи сборку.";

// The first add-on with the id decides, as in apply_addon_choice; a later duplicate is not looked
// at.
bool lists_shader_pack(const Manifest& manifest, const std::string& id) {
    for (const Addon& addon : manifest.addons) {
        if (addon.id != id)
            continue;
        for (const FileEntry& file : addon.files) {
            if (list_path_key(file.path).starts_with("shaderpacks/"))
                return true;
        }
        return false;
    }
    return false;
}

// The steps after the checks of the list and the state.
class AddonSwitch {
public:
    AddonSwitch(std::filesystem::path home, Manifest manifest, State state, const std::string& id,
                AddonChoice choice, const ProgressSink& sink)
        : m_home(std::move(home)), m_manifest(std::move(manifest)), m_state(std::move(state)),
          m_id(id), m_choice(choice), m_sink(sink) {}

    Result<std::string> run() {
        // Taken before any sync runs, because the options.txt update needs the packs recorded
        // before the switch.
        const std::set<std::string> before = managed_resource_packs(m_state);
        if (!m_state.ready)
            return fail(k_not_installed_text);

        const std::set<std::string> old_enabled = load_settings(m_home).addons;
        std::set<std::string> new_enabled = old_enabled;
        apply_addon_choice(new_enabled, m_manifest.addons, m_id, m_choice);
        // A missing id is refused only when switching on; an add-on that has left the list can
        // still be switched off.
        if (m_choice == AddonChoice::on && !new_enabled.contains(m_id))
            return fail("Этого дополнения больше нет в списке.");

        clear_bad_hosts();
        // Whether an add-on is installed is decided once, before any sync changes the folder.
        const auto rollback = select(is_installed_old_addon(old_enabled));
        // With a installed and enabled, and c chosen from the same one_of group, rollback is a,
        // switched is a and c, and final is c alone.
        const auto switched = select(is_target_or_installed_old_addon(old_enabled, m_id));
        const auto final = select(is_target_or_installed_new_addon(new_enabled, m_id));

        if (m_choice == AddonChoice::on) {
            TRY_VOID(switch_on(rollback, switched, final, before));
        } else {
            TRY_VOID(switch_off(final));
        }
        // Reached only after a successful switch; the result matters just for the texts of
        // switching on.
        const bool line_in_step = update_options_resource_packs(m_home, m_manifest, before,
                                                                m_state);

        if (m_choice == AddonChoice::off)
            return std::string("удалено");
        if (lists_shader_pack(m_manifest, m_id))
            return std::string("установлено. Выбери его в игре: Настройки графики → Шейдеры");
        if (line_in_step)
            return std::string("установлено и включено, увидишь при запуске игры");
        return std::string("установлено. Включи в игре: Настройки → Пакеты ресурсов");
    }

private:
    std::vector<Addon> select(const AddonPredicate& predicate) const {
        return select_addons_matching_installed(m_home, m_manifest.addons, m_state.files,
                                                predicate);
    }

    Result<SyncOutcome> sync(const std::vector<Addon>& addons) {
        return sync_files(m_manifest.files, addons, m_sink, m_home, m_state);
    }

    Result<void> switch_on(const std::vector<Addon>& rollback, const std::vector<Addon>& switched,
                           const std::vector<Addon>& final, const std::set<std::string>& before) {
        // First the new add-on beside everything installed before: nothing is taken away until
        // it stands complete.
        std::optional<Error> error;
        auto first = sync(switched);
        if (!first) {
            error = first.error();
        } else {
            // Another add-on's failure does not stop the switch; only the chosen one's does.
            for (const AddonFailure& failure : first->failures) {
                if (failure.id == m_id) {
                    error = Error{ErrorKind::text, failure.error, 0};
                    break;
                }
            }
        }
        if (error) {
            // Takes the new add-on's placed files away again; what it meets on the way is moot.
            (void)sync(rollback);
            // No setting has been saved yet, so the enabled set needs no undoing.
            return tl::unexpected(*error);
        }
        // Applies the choice to settings loaded afresh instead of saving new_enabled, so other
        // settings saved while the sync ran are kept.
        TRY(enable_addon(m_home, m_manifest, m_id));

        auto last = sync(final);
        std::optional<std::string> left;
        if (!last)
            left = failure_text(last.error());
        else if (last->warning)
            left = *last->warning;
        if (left) {
            // run() returns early on this failure and skips its own update, yet the new add-on is
            // already enabled, so the line is updated here.
            update_options_resource_packs(m_home, m_manifest, before, m_state);
            return fail("Новый набор установлен, а прежний пока не удалён. " + *left);
        }
        return {};
    }

    Result<void> switch_off(const std::vector<Addon>& final) {
        const SyncOutcome outcome = TRY(sync(final));
        if (outcome.warning)
            return fail(*outcome.warning);
        // The id stays enabled until the sync has ended without error or warning; a failure before
        // this point leaves the saved choice as it was.
        TRY(disable_addon(m_home, m_id));
        return {};
    }

    std::filesystem::path m_home;
    Manifest m_manifest;
    State m_state;
    const std::string& m_id;
    AddonChoice m_choice;
    const ProgressSink& m_sink;
};

} // namespace

Result<std::string> switch_addon(const std::string& id, AddonChoice choice,
                                 const ProgressSink& sink) {
    const auto home = home_dir();
    auto manifest = load_cached_manifest(home);
    if (!manifest)
        return fail(k_not_installed_text);
    State state = load_state(home);
    // The object keeps references to id and sink, which outlive it because the run ends within
    // this statement.
    return AddonSwitch(home, std::move(*manifest), std::move(state), id, choice, sink).run();
}

} // namespace tolvek
