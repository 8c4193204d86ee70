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
#include "install/options_resource_packs.h"
#include "install/resource_packs.h"
#include "net/download.h"
#include "platform/platform.h"

namespace tolvek {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view busy_text = "Файл занят. Закрой игру и попробуй ещё раз";
constexpr std::string_view listed_twice_text = "В списке файлов два раза указан ";
// How many files the check pass hashes ahead of the one it acts on. A result is only a digest,
// so a wide window costs little memory, and it keeps every core busy while one file's hash is
// late (its thread descheduled on a loaded machine) instead of stalling the others at the edge.
constexpr std::size_t hash_ahead_files = 1024;

// A rename or deletion of `what` that failed. The busy text only where the system says the file
// is held or refused, as it is while the game or Prism runs; any other failure (a name too long
// for the file system, a full disk) keeps its own kind and text, followed by the same path.
tl::unexpected<Error> busy(const Error& cause, std::string_view what) {
    if (is_system_failure(cause) && cause.code != 0 && cause.kind != ErrorKind::access_denied)
        return fail(cause.kind, cause.text + ": " + std::string(what), cause.code);
    return fail(std::string(busy_text) + ": " + std::string(what));
}

bool is_regular(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

// A regular file or a symbolic link standing at the path itself (whether or not it leads
// anywhere): what a move puts aside or back as a file.
bool is_file_or_link(const fs::path& path) {
    std::error_code ec;
    const auto status = fs::symlink_status(path, ec);
    return !ec && (fs::is_regular_file(status) || fs::is_symlink(status));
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
    return move_path(staged, target);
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
    FileSync(const ProgressSink& sink, const fs::path& home, State& state, HashAhead* early)
        : m_sink(sink), m_home(home), m_game(minecraft_dir(home)), m_state(state), m_saves(home),
          m_early(early) {}

    Result<SyncOutcome> run(const std::vector<FileEntry>& core_files,
                            const std::vector<Addon>& addons) {
        TRY_VOID(want_all(core_files, addons));
        put_back_orphaned_originals();
        TRY_VOID(follow_renamed_paths());
        TRY_VOID(check_pass());
        TRY_VOID(install_pass());
        TRY_VOID(removal_pass());
        TRY_VOID(m_saves.settle(m_state));
        return std::move(m_outcome);
    }

    // Builds the wanted map alone; the paths the check pass hashes, in its order.
    Result<std::vector<fs::path>> wanted_paths(const std::vector<FileEntry>& core_files,
                                               const std::vector<Addon>& addons) {
        TRY_VOID(want_all(core_files, addons));
        return check_paths();
    }

private:
    Result<void> want_all(const std::vector<FileEntry>& core_files,
                          const std::vector<Addon>& addons) {
        for (const FileEntry& entry : core_files)
            TRY_VOID(want(entry, nullptr));
        for (const Addon& addon : addons) {
            for (const FileEntry& entry : addon.files)
                TRY_VOID(want(entry, &addon));
        }
        return {};
    }

    std::vector<fs::path> check_paths() const {
        std::vector<fs::path> paths;
        paths.reserve(m_wanted.size());
        for (const auto& [key, wanted] : m_wanted)
            paths.push_back(m_game / wanted.relative);
        return paths;
    }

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
        std::vector<fs::path> paths = check_paths();
        // Digests begun before the sync serve only when they are of these very paths and
        // nothing was moved in the game folder since they began.
        std::optional<HashAhead> own;
        if (!m_early || m_moved_before_check || m_early->paths() != paths)
            own.emplace(std::move(paths), hash_ahead_files);
        HashAhead& hashes = own ? *own : *m_early;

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
                if (!path_present(original))
                    TRY_VOID(copy_whole(m_home, m_game / wanted.relative, original));
                TRY_VOID(record(key, *wanted.entry));
            } else if (!same_checksum(managed->second.sha256, listed)) {
                TRY_VOID(record(key, *wanted.entry));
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
        m_queue.push_back(
            QueuedDownload{key, entry, wanted.addon, wanted.relative, std::move(downloaded)});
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
        // What stands at the path itself counts: a player's link that leads nowhere is kept
        // like any file of theirs.
        if (!path_present(target))
            return std::nullopt;
        auto managed = m_state.files.find(item.key);
        if (managed != m_state.files.end()) {
            if (is_regular(target)) {
                std::string present = TRY(sha256_file(target));
                if (same_checksum(present, managed->second.sha256))
                    return std::nullopt;
            }
            return TRY(backup_path(m_home, item.entry.path));
        }
        fs::path original = TRY(originals_path(m_home, item.entry.path));
        if (!path_present(original))
            return original;
        return TRY(backup_path(m_home, item.entry.path));
    }

    Result<void> place(const QueuedDownload& item) {
        fs::path target = m_game / item.relative;
        TRY_VOID(create_parents(target));
        std::optional<fs::path> displaced = TRY(displaced_target(item, target));
        if (displaced)
            TRY_VOID(move_file(target, *displaced));
        // A path the launcher does not manage yet is recorded before its file arrives: killed
        // after the rename, the next sync would otherwise find an unrecorded file equal to the
        // list and keep it as the player's original. Recorded early, the file is either missing
        // (and downloaded again) or the launcher's own. A managed path keeps its record until
        // the new file stands: its old record judges the old file rightly.
        const bool recorded_first = !m_state.files.contains(item.key);
        if (recorded_first)
            TRY_VOID(record(item.key, item.entry));
        if (auto placed = move_path(item.downloaded, target); !placed) {
            if (displaced) {
                // The player's file goes back where it was; should that fail too, it stays in
                // originals or backups, and the next sync puts an original back.
                (void)move_path(*displaced, target);
            }
            if (recorded_first)
                (void)drop(item.key);
            return busy(placed.error(), item.entry.path);
        }
        if (recorded_first)
            return {};
        return record(item.key, item.entry);
    }

    // record_managed_file through the saver, after keeping the resource packs the options line
    // is in step with when the record changes them.
    Result<void> record(const std::string& key, const FileEntry& entry) {
        auto old = m_state.files.find(key);
        TRY_VOID(note_pack_change(old == m_state.files.end() ? nullptr : &old->second.path,
                                  normalise_list_path(entry.path)));
        return m_saves.record_managed_file(entry, m_state);
    }

    // Takes the key out of the state and saves; on a failed save the record stays.
    Result<void> drop(const std::string& key) {
        auto found = m_state.files.find(key);
        if (found == m_state.files.end())
            return {};
        TRY_VOID(note_pack_change(&found->second.path, std::nullopt));
        auto record = m_state.files.extract(found);
        if (auto saved = m_saves.save(m_state); !saved) {
            // Not in state.json, so not gone from the state either.
            m_state.files.insert(std::move(record));
            return saved;
        }
        return {};
    }

    // Before the first change of this sync to the managed resource packs: the packs that the
    // options line is in step with are kept, so that a sync that stops or is killed before the
    // line is updated leaves the change for the next update.
    Result<void> note_pack_change(const std::string* old_path,
                                  const std::optional<std::string>& new_path) {
        if (m_packs_kept)
            return {};
        std::optional<std::string_view> old_name;
        std::optional<std::string_view> new_name;
        if (old_path)
            old_name = managed_resource_pack_name(*old_path);
        if (new_path)
            new_name = managed_resource_pack_name(*new_path);
        if (old_name == new_name)
            return {};
        TRY_VOID(keep_packs_in_line(m_home, managed_resource_packs(m_state)));
        m_packs_kept = true;
        return {};
    }

    // A key whose recorded path is spelled otherwise than the list now spells it (the list
    // renamed the file by letter case only: one file where the names are matched without
    // regard to case) manages the file at the recorded path: it moves to the listed spelling
    // with its original, and the record follows, before any file is judged. Where both
    // spellings name distinct files, the launcher's at the recorded path is taken away and the
    // one at the listed path is the player's.
    Result<void> follow_renamed_paths() {
        for (const auto& [key, wanted] : m_wanted) {
            auto managed = m_state.files.find(key);
            if (managed == m_state.files.end())
                continue;
            const std::string listed = normalise_list_path(wanted.entry->path);
            if (managed->second.path == listed)
                continue;
            m_moved_before_check = true;
            auto renamed = follow_renamed_path(key, managed->second, wanted);
            if (!renamed)
                TRY_VOID(entry_failed(wanted.addon, std::move(renamed.error())));
        }
        return {};
    }

    Result<void> follow_renamed_path(const std::string& key, Managed managed,
                                     const Wanted& wanted) {
        const fs::path old_relative = TRY(validate_list_path(managed.path));
        const fs::path recorded = m_game / old_relative;
        const fs::path listed = m_game / wanted.relative;
        std::error_code ec;
        const bool distinct = path_present(recorded) && path_present(listed) &&
                              !fs::equivalent(recorded, listed, ec);
        const fs::path old_original = TRY(originals_path(m_home, managed.path));
        if (distinct) {
            // As the removal pass gives a path up, the record going first.
            TRY_VOID(drop(key));
            bool unchanged = false;
            if (is_regular(recorded))
                unchanged = same_checksum(TRY(sha256_file(recorded)), managed.sha256);
            if (unchanged) {
                TRY_VOID(remove_file(recorded));
            } else {
                const fs::path backup = TRY(backup_path(m_home, managed.path));
                TRY_VOID(move_file(recorded, backup));
            }
            if (is_file_or_link(old_original))
                TRY_VOID(move_file(old_original, recorded));
            return {};
        }
        const fs::path new_original = TRY(originals_path(m_home, wanted.entry->path));
        if (path_present(old_original) && !path_present(new_original))
            TRY_VOID(move_file(old_original, new_original));
        if (path_present(recorded))
            TRY_VOID(move_file(recorded, listed));
        FileEntry moved = *wanted.entry;
        moved.source.sha256 = managed.sha256;
        return record(key, moved);
    }

    // A file under home/originals whose path the state does not manage was left by a sync that
    // stopped between moving it and recording the move: it goes back to its game path when that
    // is free, and a copy equal to the file standing there is dropped. Failures leave it where
    // it is, for the next sync.
    void put_back_orphaned_originals() {
        const fs::path originals = originals_dir(m_home);
        std::error_code ec;
        if (!fs::is_directory(originals, ec))
            return;
        std::vector<fs::path> orphans;
        for (fs::recursive_directory_iterator it(originals, ec), end; !ec && it != end;
             it.increment(ec)) {
            std::error_code type_ec;
            if (!it->is_symlink(type_ec) && it->is_directory(type_ec))
                continue;
            if (it->path().filename().string().ends_with(move_copy_suffix)) {
                // A move across file systems that was cut short; its source is still whole.
                (void)remove_file(it->path());
                continue;
            }
            const fs::path relative = it->path().lexically_relative(originals);
            if (!m_state.files.contains(list_path_key(relative.generic_string())))
                orphans.push_back(relative);
        }
        if (!orphans.empty())
            m_moved_before_check = true;
        for (const fs::path& relative : orphans) {
            const fs::path original = originals / relative;
            const fs::path target = m_game / relative;
            if (!path_present(target)) {
                (void)move_file(original, target);
            } else if (is_regular(target) && is_regular(original)) {
                auto kept = sha256_file(original);
                auto standing = sha256_file(target);
                if (kept && standing && *kept == *standing)
                    (void)remove_file(original);
            }
        }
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
                if (!key.starts_with("resourcepacks/") && !key.starts_with("shaderpacks/"))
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
                if (auto removed = remove_file(target); !removed)
                    return busy(removed.error(), managed.path);
            } else {
                fs::path backup = TRY(backup_path(m_home, managed.path));
                TRY_VOID(move_file(target, backup));
            }
        } else if (is_file_or_link(target)) {
            // A link the player put in the launcher's place.
            fs::path backup = TRY(backup_path(m_home, managed.path));
            TRY_VOID(move_file(target, backup));
        }
        fs::path original = TRY(originals_path(m_home, managed.path));
        if (!is_file_or_link(original))
            return drop(key);
        // The record goes before the original comes back: killed in between, the original is
        // left without a record and the next sync puts it back; the other way round the
        // player's file would stand under the launcher's record.
        TRY_VOID(drop(key));
        if (auto back = move_file(original, target); !back) {
            // The key stays managed, as when the original cannot be put back at all.
            m_state.files.insert_or_assign(key, managed);
            (void)m_saves.save(m_state);
            return back;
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
    // Whether the packs the options line is in step with are kept (see note_pack_change).
    bool m_packs_kept = false;
    // Flushes its last saves to the disk when the sync ends, whatever it returns.
    StateSaver m_saves;
    // Digests begun by the caller before the sync, when it gave any.
    HashAhead* m_early;
    // Whether a file of the game folder moved before the check pass (an original put back, a
    // renamed path followed).
    bool m_moved_before_check = false;
};

} // namespace

Result<SyncOutcome> sync_files(const std::vector<FileEntry>& core_files,
                               const std::vector<Addon>& addons, const ProgressSink& sink,
                               const fs::path& home, State& state, HashAhead* early) {
    return FileSync(sink, home, state, early).run(core_files, addons);
}

std::vector<fs::path> wanted_game_paths(const std::vector<FileEntry>& core_files,
                                        const std::vector<Addon>& addons, const fs::path& home) {
    State unused;
    auto paths =
        FileSync(ignore_progress(), home, unused, nullptr).wanted_paths(core_files, addons);
    return paths ? std::move(*paths) : std::vector<fs::path>{};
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
        if (!path_present(candidate))
            return candidate;
    }
}

Result<void> move_file(const fs::path& source, const fs::path& target) {
    TRY_VOID(create_parents(target));
    if (auto moved = move_path(source, target); !moved)
        return busy(moved.error(), source.string());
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
