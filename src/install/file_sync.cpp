#include "install/file_sync.h"

#include <map>
#include <set>
#include <system_error>

#include "core/failure.h"
#include "files/file_checksum.h"
#include "files/file_io.h"
#include "files/hash_ahead.h"
#include "home/home.h"
#include "home/list_path.h"
#include "home/state_saver.h"
#include "net/download.h"
#include "platform/os_error.h"

namespace tolvek {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view busy_text = "Файл занят. Закрой игру и попробуй ещё раз";
constexpr std::string_view listed_twice_text = "В списке файлов два раза указан ";
// How many files the check pass hashes ahead of the one it acts on. A result is only a digest,
// so a wide window costs little memory, and it keeps every core busy while one file's hash is
// late (its thread descheduled on a loaded machine) instead of stalling the others at the edge.
constexpr std::size_t hash_ahead_files = 1024;

tl::unexpected<Error> busy(std::string_view what) {
    return fail(std::string(busy_text) + ": " + std::string(what));
}

bool is_regular(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

Result<void> create_parents(const fs::path& path) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec)
        return tl::unexpected(system_error(ec));
    return {};
}

// Copies `source` over `target` through a temporary file in home/tmp that is then renamed, so
// that a copy cut short by a killed process never stands at `target` (where it would pass for
// the player's original).
Result<void> copy_whole(const fs::path& home, const fs::path& source, const fs::path& target) {
    fs::path tmp = tmp_dir(home);
    std::error_code ec;
    fs::create_directories(tmp, ec);
    if (ec)
        return tl::unexpected(system_error(ec));
    fs::path staged = tmp / "original.copy";
    fs::copy_file(source, staged, fs::copy_options::overwrite_existing, ec);
    if (ec)
        return tl::unexpected(system_error(ec));
    TRY_VOID(create_parents(target));
    return rename_file(staged, target);
}

// Copies a verified download to a sibling for a second entry of the same checksum.
Result<void> copy_download(const fs::path& source, const fs::path& target) {
    std::error_code ec;
    fs::copy_file(source, target, fs::copy_options::overwrite_existing, ec);
    if (ec)
        return tl::unexpected(system_error(ec));
    return {};
}

// One wanted file: its entry, the add-on that lists it (none for a core file) and its path as
// validated.
struct Wanted {
    const FileEntry* entry = nullptr;
    const Addon* addon = nullptr;
    fs::path relative;
};

struct QueuedDownload {
    std::string key;
    FileEntry entry;
    const Addon* addon = nullptr;
    fs::path relative;
    fs::path downloaded;
};

class FileSync {
public:
    FileSync(const ProgressSink& sink, const fs::path& home, State& state)
        : m_sink(sink), m_home(home), m_game(minecraft_dir(home)), m_state(state), m_saves(home) {}

    Result<SyncOutcome> run(const std::vector<FileEntry>& core_files,
                            const std::vector<Addon>& addons) {
        for (const FileEntry& entry : core_files)
            TRY_VOID(want(entry, nullptr));
        for (const Addon& addon : addons) {
            for (const FileEntry& entry : addon.files)
                TRY_VOID(want(entry, &addon));
        }
        TRY_VOID(check_pass());
        TRY_VOID(install_pass());
        TRY_VOID(removal_pass());
        return std::move(m_outcome);
    }

private:
    Result<void> want(const FileEntry& entry, const Addon* addon) {
        fs::path relative = TRY(validate_list_path(entry.path));
        auto [at, added] = m_wanted.try_emplace(list_path_key(entry.path));
        if (!added)
            return fail(std::string(listed_twice_text) + entry.path);
        at->second = Wanted{&entry, addon, std::move(relative)};
        return {};
    }

    bool skipped(const Addon* addon) const {
        return addon != nullptr && m_failed.contains(addon->id);
    }

    // The rule for failures: an add-on's failure is noted and the sync goes on; a core file's
    // stops the sync.
    Result<void> entry_failed(const Addon* addon, Error error) {
        if (addon == nullptr)
            return tl::unexpected(std::move(error));
        m_outcome.failures.push_back(make_addon_failure(*addon, error));
        m_failed.insert(addon->id);
        return {};
    }

    Result<void> check_pass() {
        std::vector<fs::path> paths;
        paths.reserve(m_wanted.size());
        for (const auto& [key, wanted] : m_wanted)
            paths.push_back(m_game / wanted.relative);
        HashAhead hashes(std::move(paths), hash_ahead_files);

        const std::uint64_t total = m_wanted.size();
        std::uint64_t index = 0;
        for (const auto& [key, wanted] : m_wanted) {
            const std::uint64_t i = index++;
            if (skipped(wanted.addon))
                continue;
            FileDigest found = hashes.take(i);
            bool needs_download = !found.exists;
            if (found.exists) {
                if (!found.digest) {
                    TRY_VOID(entry_failed(wanted.addon, std::move(found.digest.error())));
                    continue;
                }
                auto judged = judge_present(key, wanted, *found.digest);
                if (!judged) {
                    TRY_VOID(entry_failed(wanted.addon, std::move(judged.error())));
                    continue;
                }
                needs_download = *judged;
            }
            if (needs_download)
                TRY_VOID(download(key, wanted, i, total));
        }
        return {};
    }

    // Acts on a file present at the entry's path by the check table; true when it needs a
    // download.
    Result<bool> judge_present(const std::string& key, const Wanted& wanted,
                               const std::string& present) {
        const std::string& listed = wanted.entry->source.sha256;
        auto managed = m_state.files.find(key);
        if (same_checksum(present, listed)) {
            if (managed == m_state.files.end()) {
                // The player's own file already equals the list: a copy is kept as the original.
                fs::path original = TRY(originals_path(m_home, wanted.entry->path));
                if (!path_exists(original))
                    TRY_VOID(copy_whole(m_home, m_game / wanted.relative, original));
                TRY_VOID(m_saves.record_managed_file(*wanted.entry, m_state));
            } else if (!same_checksum(managed->second.sha256, listed)) {
                TRY_VOID(m_saves.record_managed_file(*wanted.entry, m_state));
            }
            return false;
        }
        if (managed == m_state.files.end())
            return true;
        if (!same_checksum(managed->second.sha256, listed))
            return true;
        // The player changed the launcher's file and the list has not changed since: it stays,
        // except under mods/, which always follows the list.
        return key.starts_with("mods/");
    }

    Result<void> download(const std::string& key, const Wanted& wanted, std::uint64_t i,
                          std::uint64_t total) {
        const FileEntry& entry = *wanted.entry;
        report_progress(m_sink, "files", "Обновляю " + entry.path, i, total);
        auto fetched = fetch_file(m_downloads, m_home, entry.source, entry.path, m_sink);
        if (!fetched)
            return entry_failed(wanted.addon, std::move(fetched.error()));
        fs::path downloaded = std::move(*fetched);
        if (m_queued_files.contains(downloaded)) {
            // Two wanted entries of one checksum: each needs a file of its own to move into place.
            fs::path copy = downloaded;
            copy += ".copy";
            copy += std::to_string(i);
            TRY_VOID(copy_download(downloaded, copy));
            downloaded = std::move(copy);
        }
        m_queued_files.insert(downloaded);
        m_queue.push_back(QueuedDownload{key, entry, wanted.addon, wanted.relative,
                                         std::move(downloaded)});
        return {};
    }

    Result<void> install_pass() {
        for (const QueuedDownload& item : m_queue) {
            if (skipped(item.addon))
                continue;
            if (auto placed = place(item); !placed)
                TRY_VOID(entry_failed(item.addon, std::move(placed.error())));
            else
                ++m_outcome.updated;
        }
        return {};
    }

    // Where the file now at P goes before a download takes its place, by the install table;
    // nothing when there is no file or it is the launcher's own unchanged copy.
    Result<std::optional<fs::path>> displaced_target(const QueuedDownload& item,
                                                     const fs::path& target) {
        if (!path_exists(target))
            return std::nullopt;
        auto managed = m_state.files.find(item.key);
        if (managed != m_state.files.end()) {
            std::string present = TRY(sha256_file(target));
            if (same_checksum(present, managed->second.sha256))
                return std::nullopt;
            return TRY(backup_path(m_home, item.entry.path));
        }
        fs::path original = TRY(originals_path(m_home, item.entry.path));
        if (!path_exists(original))
            return original;
        return TRY(backup_path(m_home, item.entry.path));
    }

    Result<void> place(const QueuedDownload& item) {
        fs::path target = m_game / item.relative;
        TRY_VOID(create_parents(target));
        std::optional<fs::path> displaced = TRY(displaced_target(item, target));
        if (displaced)
            TRY_VOID(move_file(target, *displaced));
        if (!rename_file(item.downloaded, target)) {
            if (displaced) {
                // The player's file goes back where it was; should that fail too, it stays in
                // originals or backups.
                (void)rename_file(*displaced, target);
            }
            return busy(item.entry.path);
        }
        return m_saves.record_managed_file(item.entry, m_state);
    }

    Result<void> removal_pass() {
        std::vector<std::string> unwanted;
        for (const auto& [key, managed] : m_state.files) {
            if (!m_wanted.contains(key))
                unwanted.push_back(key);
        }
        for (const std::string& key : unwanted) {
            Managed managed = m_state.files.at(key);
            if (auto removed = remove_managed(key, managed); !removed) {
                if (!key.starts_with("resourcepacks/") &&
                    !key.starts_with("shaderpacks/"))
                    return tl::unexpected(std::move(removed.error()));
                m_outcome.warning = std::move(removed.error().text);
                continue;
            }
            ++m_outcome.removed;
        }
        return {};
    }

    Result<void> remove_managed(const std::string& key, const Managed& managed) {
        fs::path relative = TRY(validate_list_path(managed.path));
        fs::path target = m_game / relative;
        if (is_regular(target)) {
            std::string present = TRY(sha256_file(target));
            if (same_checksum(present, managed.sha256)) {
                if (!remove_file(target))
                    return busy(managed.path);
            } else {
                fs::path backup = TRY(backup_path(m_home, managed.path));
                TRY_VOID(move_file(target, backup));
            }
        }
        fs::path original = TRY(originals_path(m_home, managed.path));
        if (is_regular(original))
            TRY_VOID(move_file(original, target));
        auto record = m_state.files.extract(key);
        if (auto saved = m_saves.save(m_state); !saved) {
            // Not in state.json, so not gone from the state either.
            m_state.files.insert(std::move(record));
            return saved;
        }
        return {};
    }

    const ProgressSink& m_sink;
    const fs::path& m_home;
    const fs::path m_game;
    State& m_state;
    SyncOutcome m_outcome;
    std::map<std::string, Wanted> m_wanted;
    std::set<std::string> m_failed;
    std::vector<QueuedDownload> m_queue;
    std::set<fs::path> m_queued_files;
    DownloadSession m_downloads;
    // Flushes its last saves to the disk when the sync ends, whatever it returns.
    StateSaver m_saves;
};

} // namespace

Result<SyncOutcome> sync_files(const std::vector<FileEntry>& core_files,
                               const std::vector<Addon>& addons, const ProgressSink& sink,
                               const fs::path& home, State& state) {
    return FileSync(sink, home, state).run(core_files, addons);
}

Result<fs::path> originals_path(const fs::path& home, std::string_view list_path) {
    fs::path relative = TRY(validate_list_path(list_path));
    return originals_dir(home) / relative;
}

Result<fs::path> backup_path(const fs::path& home, std::string_view list_path) {
    fs::path base = backups_dir(home) / TRY(validate_list_path(list_path));
    const fs::path folder = base.parent_path();
    const std::string name = base.filename().string();
    for (std::uint64_t n = 1;; ++n) {
        fs::path candidate = folder / (name + "." + std::to_string(n));
        if (!path_exists(candidate))
            return candidate;
    }
}

Result<void> move_file(const fs::path& source, const fs::path& target) {
    TRY_VOID(create_parents(target));
    if (!rename_file(source, target))
        return busy(source.string());
    return {};
}

AddonFailure make_addon_failure(const Addon& addon, const Error& error) {
    return AddonFailure{addon.id, addon.name, failure_text(error)};
}

std::vector<std::string> format_addon_failures(const std::vector<AddonFailure>& failures) {
    std::vector<std::string> texts;
    texts.reserve(failures.size());
    for (const AddonFailure& failure : failures)
        texts.push_back(failure.name + " (" + failure.error + ")");
    return texts;
}

} // namespace tolvek
