#include "install/prepare_run.h"

#include <filesystem>
#include <optional>
#include <set>

#include "core/failure.h"
#include "files/file_io.h"
#include "files/hash_ahead.h"
#include "home/home.h"
#include "home/manifest.h"
#include "home/manifest_urls.h"
#include "home/settings.h"
#include "home/state.h"
#include "install/addon_selection.h"
#include "install/archive.h"
#include "install/file_sync.h"
#include "install/java_runtime.h"
#include "install/options_resource_packs.h"
#include "install/prism_config.h"
#include "install/resource_packs.h"
#include "net/bad_hosts.h"
#include "net/download.h"
#include "net/newest_manifest.h"
#include "platform/platform.h"

namespace tolvek {

namespace fs = std::filesystem;

namespace {

// Unpacked files keep the permission bits their archive recorded; an archive made on a system
// that records none would leave the programs unable to start.
Result<void> make_prism_executable(const fs::path& home) {
    const fs::path program = installed_prism_exe(home);
    if (!path_exists(program))
        return {};
    return platform::make_executable(program);
}

// Every regular file in the bin folder that holds the Java launcher.
Result<void> make_java_programs_executable(const fs::path& launcher) {
    std::error_code ec;
    fs::directory_iterator it(launcher.parent_path(), ec);
    if (ec)
        return tl::unexpected(system_error(ec));
    for (const fs::directory_entry& entry : it) {
        // An entry whose type cannot be read counts as not regular and is skipped, without failing
        // the install.
        std::error_code type_ec;
        if (entry.is_regular_file(type_ec))
            TRY_VOID(platform::make_executable(entry.path()));
    }
    return {};
}

class PrepareRun {
public:
    explicit PrepareRun(const ProgressSink& sink) : m_sink(sink) {}

    Result<PrepareResult> run() {
        TRY_VOID(create_home());
        clear_bad_hosts();
        report_progress(m_sink, "manifest", "Проверяю обновления…", 0, 0);

        // The list's requests go out first; the home's own files are read while they are on
        // their way, and the game files that the cached list names are hashed meanwhile. Nothing
        // else writes the cached list while the busy lock is held, so it is read once for its
        // addresses, its revision and, should no list come, the run itself.
        open_http_library_early();
        std::optional<Manifest> cached = load_cached_manifest(m_home);
        hash_cached_files(cached);
        ManifestRace race;
        race.start(manifest_url_list(cached));
        m_state = load_state(m_home);
        race.drive();

        auto fetched = race.finish(revision_floor(cached));
        if (fetched) {
            m_manifest = std::move(*fetched);
            TRY_VOID(save_manifest(m_home, m_manifest));
        } else {
            if (!cached)
                return tl::unexpected(
                    in_context("Не удалось получить список файлов: ", std::move(fetched.error())));
            if (m_state.ready) {
                m_result.offline = true;
                m_result.notice = "Список обновлений недоступен (" +
                                  user_error_message(fetched.error()) +
                                  "), играем с тем, что есть.";
                return m_result;
            }
            m_manifest = std::move(*cached);
        }

        TRY_VOID(install_prism());
        TRY_VOID(install_java());
        TRY_VOID(install_instance());
        TRY_VOID(sync_game_folder());
        TRY_VOID(write_prism_cfg(m_home));
        TRY_VOID(write_instance_cfg(m_home));
        m_state.ready = true;
        TRY_VOID(save_state(m_state, m_home));
        report_progress(m_sink, "done", "Всё готово", 1, 1);
        return m_result;
    }

private:
    Result<void> create_home() {
        m_home = home_dir();
        if (m_home.empty())
            return {};
        std::error_code ec;
        fs::create_directories(m_home, ec);
        if (ec)
            return tl::unexpected(system_error(ec));
        return {};
    }

    void note_installed(const char* component, const std::string& version) {
        m_result.installed.push_back(std::string(component) + " " + version);
    }

    Result<void> install_prism() {
        // A Prism of the player's own choosing is used as it stands.
        if (platform::env("TOLVEK_PRISM_EXE"))
            return {};
        const Download& prism = m_manifest.prism;
        if (path_exists(installed_prism_exe(m_home)) && m_state.prism_version == prism.version)
            return {};
        const fs::path archive = TRY(fetch_file(m_home, prism.source, "Prism Launcher", m_sink));
        report_progress(m_sink, "prism", "Распаковываю Prism…", 0, 0);
        TRY_VOID(install_archive(archive, prism_dir(m_home)));
        TRY_VOID(make_prism_executable(m_home));
        TRY_VOID(platform::write_file_synced(prism_dir(m_home) / "portable.txt", ""));
        remove_quietly(archive);
        m_state.prism_version = prism.version;
        TRY_VOID(save_state(m_state, m_home));
        note_installed("Prism", prism.version);
        return {};
    }

    Result<void> install_java() {
        const Download& java = m_manifest.java;
        if (find_javaw(java_dir(m_home)) && m_state.java_version == java.version)
            return {};
        const fs::path archive = TRY(fetch_file(m_home, java.source, "Java", m_sink));
        report_progress(m_sink, "java", "Распаковываю Java…", 0, 0);
        TRY_VOID(install_archive(archive, java_dir(m_home)));
        remove_quietly(archive);
        // Searched again because the unpacked tree is new and may hold bin/java directly or one
        // folder down. Without a launcher the version is not recorded, so the next run does not
        // take this Java as installed.
        const auto launcher = find_javaw(java_dir(m_home));
        if (!launcher)
            return tl::unexpected(error_java_archive_without_javaw());
        TRY_VOID(make_java_programs_executable(*launcher));
        m_state.java_version = java.version;
        TRY_VOID(save_state(m_state, m_home));
        note_installed("Java", java.version);
        return {};
    }

    Result<void> install_instance() {
        const Download& base = m_manifest.base;
        const fs::path instance = instance_dir(m_home);
        if (path_exists(instance_pack_path(m_home))) {
            // An installed pack is never replaced by the launcher: it only says a newer one exists.
            if (!m_state.base_version.empty() && m_state.base_version != base.version)
                m_result.notice = "Вышла GTNH " + base.version + ", у тебя " +
                                  m_state.base_version +
                                  ". Сборка обновляется отдельно, спроси владельца сервера.";
            return {};
        }
        // The game folder is to be another one: what was hashed of this one is of no use.
        m_early_hashes.reset();
        const fs::path archive = TRY(fetch_file(m_home, base.source, "GTNH", m_sink));
        report_progress(m_sink, "base", "Распаковываю GTNH (это пара минут)…", 0, 0);
        const fs::path unpacked = tmp_dir(m_home) / "base";
        remove_quietly(unpacked);
        TRY_VOID(unzip_archive(archive, unpacked, m_sink));
        const auto root = find_instance_root(unpacked);
        if (!root)
            return tl::unexpected(error_gtnh_archive_without_mmc_pack());

        std::error_code ec;
        fs::create_directories(instance.parent_path(), ec);
        if (ec)
            return tl::unexpected(system_error(ec));
        // What belongs to the instance being replaced goes, and the new pack's version is
        // recorded, before the new instance takes its place: once its mmc-pack.json stands there
        // it is never installed again, so a run killed after the rename must find the state
        // already describing it. Killed before, the next run installs the pack all the same.
        remove_quietly(originals_dir(m_home));
        remove_quietly(packs_in_line_path(m_home));
        m_state.base_version = base.version;
        m_state.files.clear();
        TRY_VOID(save_state(m_state, m_home));
        if (path_exists(instance)) {
            // The earlier instance moves aside whole; the player's worlds stay in it.
            fs::path aside;
            for (std::uint64_t n = 1;; ++n) {
                aside = prism_data_dir(m_home) / ("gtnh-old-" + std::to_string(n));
                if (!path_exists(aside))
                    break;
            }
            TRY_VOID(rename_file(instance, aside));
        }
        TRY_VOID(rename_file(*root, instance));
        remove_quietly(unpacked);
        remove_quietly(archive);
        note_installed("GTNH", base.version);
        return {};
    }

    // Starts hashing the game files that the sync would look at were the cached list the one
    // fetched, with the add-ons the settings enable now: on a run with nothing to do, the check
    // pass then finds its digests made while the list was on its way.
    void hash_cached_files(const std::optional<Manifest>& cached) {
        if (!cached)
            return;
        const Settings settings = load_settings(m_home);
        std::vector<fs::path> paths = wanted_game_paths(
            cached->files, select_enabled_addons(cached->addons, settings.addons), m_home);
        if (paths.empty())
            return;
        const std::size_t count = paths.size();
        m_early_hashes.emplace(std::move(paths), count);
    }

    Result<void> sync_game_folder() {
        const Settings settings = load_settings(m_home);
        const std::vector<Addon> selected = select_enabled_addons(m_manifest.addons,
                                                                  settings.addons);
        const std::set<std::string> before = managed_resource_packs(m_state);

        const SyncOutcome outcome = TRY(sync_files(m_manifest.files, selected, m_sink, m_home,
                                                   m_state,
                                                   m_early_hashes ? &*m_early_hashes : nullptr));
        m_early_hashes.reset();
        update_options_resource_packs(m_home, m_manifest, before, m_state);

        m_result.updated_files = outcome.updated;
        m_result.removed_files = outcome.removed;
        if (!outcome.failures.empty()) {
            std::string joined;
            for (const std::string& text : format_addon_failures(outcome.failures)) {
                if (!joined.empty())
                    joined += "; ";
                joined += text;
            }
            if (!m_result.notice.empty())
                m_result.notice += " ";
            // Downloads stay in tmp/ so that the next run need not fetch them again.
            m_result.notice += "Не установлено: " + joined + ". Играть можно и без этого.";
        } else {
            remove_quietly(tmp_dir(m_home));
        }
        return {};
    }

    const ProgressSink& m_sink;
    fs::path m_home;
    State m_state;
    Manifest m_manifest;
    PrepareResult m_result;
    // The game files of the cached list, hashed while the list is fetched.
    std::optional<HashAhead> m_early_hashes;
};

} // namespace

void write_prepare_result(json::Writer& out, const PrepareResult& result) {
    out.begin_object();
    out.member("installed", result.installed);
    out.member("updated_files", result.updated_files);
    out.member("removed_files", result.removed_files);
    out.member("offline", result.offline);
    out.member("notice", result.notice);
    out.end_object();
}

Result<PrepareResult> prepare_body(const ProgressSink& sink) {
    return PrepareRun(sink).run();
}

} // namespace tolvek
