#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "install/archive.h"
#include "install/archive_entry_name.h"
#include "install/zip_reader.h"
#include "platform/platform.h"

namespace tolvek {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t chunk_size = 8192;
constexpr std::uint64_t report_every = 200;
constexpr std::uint32_t default_file_mode = 0644;
constexpr std::uint32_t unix_type_mask = 0170000;
constexpr std::uint32_t unix_type_symlink = 0120000;
// Below this many entries one thread is as quick as several.
constexpr std::uint64_t parallel_threshold = 64;
// Unpacking is bound by inflating and by the file system's work per file, which every core can
// share; the cap only bounds the open files of a machine with very many.
constexpr unsigned max_threads = 32;

// An entry's place below the destination: its path components, each followed by "/" ("a/b/c/"
// for a/b/c; empty for the destination itself). One string per entry keeps a plan of hundreds of
// thousands of entries small.
using EntryPath = std::string;

std::size_t component_count(std::string_view path) {
    return static_cast<std::size_t>(std::count(path.begin(), path.end(), '/'));
}

// The first `k` components of `path`, in the same form.
std::string_view leading_components(std::string_view path, std::size_t k) {
    std::size_t end = 0;
    for (std::size_t n = 0; n < k; ++n)
        end = path.find('/', end) + 1;
    return path.substr(0, end);
}

EntryPath entry_path(const std::vector<std::string>& components) {
    EntryPath out;
    for (const auto& c : components) {
        out += c;
        out += '/';
    }
    return out;
}

// The folders opened along the last entry's path. Entries of one folder usually follow each other,
// so the next entry reopens only what differs; every folder below the destination is opened
// without following links.
class FolderChain {
public:
    explicit FolderChain(fs::path destination) : m_destination(std::move(destination)) {}

    // The open folder `path` below the destination (the destination itself when empty), each
    // missing folder made on the way.
    Result<const platform::OpenFolder*> open(std::string_view path) {
        if (!m_root)
            m_root = TRY(platform::make_and_open_folder(m_destination));
        std::vector<std::string_view> components;
        for (std::size_t start = 0, end; (end = path.find('/', start)) != std::string_view::npos;
             start = end + 1)
            components.push_back(path.substr(start, end - start));
        std::size_t common = 0;
        while (common < m_names.size() && common < components.size() &&
               m_names[common] == components[common])
            ++common;
        m_names.resize(common);
        m_folders.resize(common);
        for (std::size_t k = common; k < components.size(); ++k) {
            const platform::OpenFolder& parent = k == 0 ? *m_root : m_folders[k - 1];
            auto folder = TRY(
                platform::make_and_open_subfolder(parent, std::string(components[k])));
            m_names.emplace_back(components[k]);
            m_folders.push_back(std::move(folder));
        }
        return m_folders.empty() ? &*m_root : &m_folders.back();
    }

private:
    fs::path m_destination;
    std::optional<platform::OpenFolder> m_root;
    std::vector<std::string> m_names;
    std::vector<platform::OpenFolder> m_folders;
};

// One entry as the directory describes it, decided before anything is written.
struct PlannedEntry {
    EntryPath path;
    bool skipped = false;
    bool folder = false;
    std::uint32_t mode = default_file_mode;
};

// The entries up to the first one the directory already refuses (encrypted, another method),
// and that refusal.
struct Plan {
    std::vector<PlannedEntry> entries;
    std::optional<Error> refusal; // for entry number entries.size()
    std::uint64_t count = 0;
};

// The permission bits an extracted file gets: those a Unix archiver recorded for a regular file,
// else the usual ones. A link's bits describe no file, so its text is written as a plain file.
std::uint32_t file_mode(const ZipEntryInfo& info) {
    if (!info.unix_mode || (*info.unix_mode & unix_type_mask) == unix_type_symlink ||
        (*info.unix_mode & 0777) == 0)
        return default_file_mode;
    return *info.unix_mode & 0777;
}

Plan make_plan(const ZipReader& reader) {
    Plan plan;
    plan.count = reader.entry_count();
    plan.entries.reserve(static_cast<std::size_t>(plan.count));
    for (std::uint64_t i = 0; i < plan.count; ++i) {
        auto info = reader.entry_info(i);
        if (!info) {
            plan.refusal = std::move(info).error();
            break;
        }
        PlannedEntry entry;
        auto components = safe_entry_components(info->name);
        entry.skipped = !components || info->name_has_nul;
        if (components)
            entry.path = entry_path(*components);
        entry.folder = is_folder_entry_name(info->name);
        entry.mode = file_mode(*info);
        plan.entries.push_back(std::move(entry));
    }
    return plan;
}

// The folders an entry needs, each as leading components of its path: all of a folder entry's,
// all but the last of a file entry's.
std::size_t needed_folder_count(const PlannedEntry& entry) {
    const std::size_t n = component_count(entry.path);
    return entry.folder || n == 0 ? n : n - 1;
}

// Entries may be written in any order only when no two of them meet: no file lands where another
// entry writes a file or needs a folder, and no file lands on the destination itself. Paths are
// compared by their hashes, which costs little memory for a large archive: two different paths of
// the same hash only send the archive to the unpacking one entry after another.
bool entries_are_independent(const Plan& plan) {
    std::vector<std::size_t> files;
    std::vector<std::size_t> folders;
    const std::hash<std::string_view> hash;
    for (const auto& entry : plan.entries) {
        if (entry.skipped)
            continue;
        if (!entry.folder && entry.path.empty())
            return false;
        const std::size_t parents = needed_folder_count(entry);
        for (std::size_t k = 1; k <= parents; ++k) {
            const std::size_t folder = hash(leading_components(entry.path, k));
            // The entries of one folder follow each other: most parents were just counted.
            if (folders.empty() || folders.back() != folder)
                folders.push_back(folder);
        }
        if (!entry.folder)
            files.push_back(hash(entry.path));
    }
    std::sort(files.begin(), files.end());
    if (std::adjacent_find(files.begin(), files.end()) != files.end())
        return false;
    std::sort(folders.begin(), folders.end());
    std::vector<std::size_t> both;
    std::set_intersection(files.begin(), files.end(), folders.begin(), folders.end(),
                          std::back_inserter(both));
    return both.empty();
}

// How far one entry got before it failed: past the reading of its local header, it may have made
// folders, which stay as they would one entry after another.
enum class Reached { nothing, folders };

struct EntryFailure {
    Error error;
    Reached reached = Reached::nothing;
};

// Extracts one planned entry; `stop` is asked between chunks and ends the copy early (as a
// failure the caller discards).
tl::expected<void, EntryFailure> extract_entry(ZipEntryReader& entry, FolderChain& folders,
                                               const PlannedEntry& planned, std::uint64_t index,
                                               const std::function<bool()>& stop) {
    if (auto opened = entry.open(index); !opened)
        return tl::unexpected(EntryFailure{opened.error(), Reached::nothing});
    if (planned.skipped)
        return {};
    const std::string_view path = planned.path;
    auto failed = [](Error error) {
        return tl::unexpected(EntryFailure{std::move(error), Reached::folders});
    };
    if (planned.folder) {
        if (auto made = folders.open(path); !made)
            return failed(made.error());
        return {};
    }
    // A name such as "a/.." lands on the destination itself, where no file can be made.
    if (path.empty()) {
        auto root = folders.open(path);
        return failed(root ? system_error(EISDIR) : root.error());
    }
    const std::string_view parent_path = leading_components(path, component_count(path) - 1);
    auto parent = folders.open(parent_path);
    if (!parent)
        return failed(parent.error());
    const std::string_view name = path.substr(parent_path.size(),
                                              path.size() - parent_path.size() - 1);
    auto file = platform::create_file_in(**parent, std::string(name));
    if (!file)
        return failed(file.error());
    char buffer[chunk_size];
    for (;;) {
        if (stop())
            return failed(Error{});
        auto n = entry.read(buffer, sizeof buffer);
        if (!n)
            return failed(n.error());
        if (*n == 0)
            break;
        if (auto written = platform::write_to_file(*file, std::string_view(buffer, *n)); !written)
            return failed(written.error());
    }
    if (auto finished = platform::finish_file(*file, planned.mode); !finished)
        return failed(finished.error());
    return {};
}

Result<void> unzip_in_order(const ZipReader& reader, const fs::path& destination, const Plan& plan,
                            const ProgressSink& sink) {
    FolderChain folders(destination);
    ZipEntryReader entry(reader);
    const auto never = [] { return false; };
    for (std::uint64_t i = 0; i < plan.entries.size(); ++i) {
        if (auto done = extract_entry(entry, folders, plan.entries[i], i, never); !done)
            return tl::unexpected(std::move(done).error().error);
        if (!plan.entries[i].skipped && i % report_every == 0)
            report_progress(sink, "unpack", "Распаковываю…", i, plan.count);
    }
    if (plan.refusal)
        return tl::unexpected(*plan.refusal);
    return {};
}

fs::path target_of(const fs::path& destination, std::string_view path) {
    return destination / path.substr(0, path.size() - 1);
}

// Several threads, each reading the one directory through its own entry reader, take the entries
// in index order. The caller's thread
// reports progress for entries whose whole prefix is done, so reports come as they would one by
// one. After a failure at entry f, what the other threads wrote for entries after f is taken back,
// so that the folder holds what unpacking one entry after another would have left.
class ParallelUnzip {
public:
    ParallelUnzip(const fs::path& destination, bool destination_existed, const Plan& plan,
                  const ZipReader& reader, unsigned threads)
        : m_destination(destination), m_destination_existed(destination_existed), m_plan(plan),
          m_reader(reader), m_threads(threads), m_limit(plan.entries.size()),
          m_done(plan.entries.size()), m_touched(plan.entries.size()) {}

    Result<void> run(const ProgressSink& sink) {
        std::vector<std::thread> workers;
        for (unsigned k = 0; k < m_threads; ++k)
            workers.emplace_back([this] { work(); });
        report_while_running(sink);
        for (auto& worker : workers)
            worker.join();
        if (!m_failure) {
            report_up_to(sink, m_plan.entries.size());
            if (m_plan.refusal)
                return tl::unexpected(*m_plan.refusal);
            return {};
        }
        take_back_after(m_failure->first, m_failure->second.reached);
        report_up_to(sink, m_failure->first);
        return tl::unexpected(m_failure->second.error);
    }

private:
    void work() {
        FolderChain folders(m_destination);
        ZipEntryReader reader(m_reader);
        for (;;) {
            const std::uint64_t i = m_next.fetch_add(1);
            if (i >= m_limit.load())
                break;
            m_touched[i].store(true);
            const auto stop = [&] { return m_limit.load() < i; };
            auto done = extract_entry(reader, folders, m_plan.entries[i], i, stop);
            if (!done) {
                fail_at(i, std::move(done).error());
                break;
            }
            m_done[i].store(true);
            {
                // Passing through the lock keeps the reporter from missing this wake-up between
                // its look at the flags and its wait.
                std::lock_guard lock(m_mutex);
            }
            m_changed.notify_one();
        }
        {
            std::lock_guard lock(m_mutex);
            ++m_finished_workers;
        }
        m_changed.notify_one();
    }

    // Keeps the failure of the lowest entry; entries after it are no longer started.
    void fail_at(std::uint64_t index, EntryFailure failure) {
        std::lock_guard lock(m_mutex);
        if (m_failure && m_failure->first <= index)
            return;
        m_failure = std::make_pair(index, std::move(failure));
        std::uint64_t limit = m_limit.load();
        while (index < limit && !m_limit.compare_exchange_weak(limit, index)) {
        }
    }

    // Reports every 200th entry once it and every entry before it are done.
    void report_up_to(const ProgressSink& sink, std::uint64_t end) {
        while (m_reported < end && m_done[m_reported].load()) {
            if (!m_plan.entries[m_reported].skipped && m_reported % report_every == 0)
                report_progress(sink, "unpack", "Распаковываю…", m_reported, m_plan.count);
            ++m_reported;
        }
    }

    void report_while_running(const ProgressSink& sink) {
        std::unique_lock lock(m_mutex);
        while (m_finished_workers < m_threads) {
            m_changed.wait(lock);
            const std::uint64_t end = m_failure ? m_failure->first : m_plan.entries.size();
            lock.unlock();
            report_up_to(sink, end);
            lock.lock();
        }
    }

    // Removes what entries after `failed` wrote, and the folders only they needed; the failed
    // entry's own file stays as it got, as it would one entry after another.
    void take_back_after(std::uint64_t failed, Reached reached) {
        std::set<std::string> needed;
        bool destination_needed = false;
        for (std::uint64_t i = 0; i <= failed && i < m_plan.entries.size(); ++i) {
            const auto& entry = m_plan.entries[i];
            if (entry.skipped || (i == failed && reached == Reached::nothing))
                continue;
            destination_needed = true;
            for (std::size_t k = 1, parents = needed_folder_count(entry); k <= parents; ++k)
                needed.emplace(leading_components(entry.path, k));
        }
        // Reverse order puts "a/b/" before "a/", so folders empty before their parents go.
        std::set<std::string, std::greater<>> unneeded;
        std::error_code ec;
        for (std::uint64_t i = failed + 1; i < m_plan.entries.size(); ++i) {
            const auto& entry = m_plan.entries[i];
            if (!m_touched[i].load() || entry.skipped)
                continue;
            if (!entry.folder)
                fs::remove(target_of(m_destination, entry.path), ec);
            for (std::size_t k = 1, parents = needed_folder_count(entry); k <= parents; ++k) {
                std::string folder(leading_components(entry.path, k));
                if (!needed.count(folder))
                    unneeded.insert(std::move(folder));
            }
        }
        for (const auto& folder : unneeded)
            fs::remove(m_destination / folder, ec);
        if (!destination_needed && !m_destination_existed)
            fs::remove(m_destination, ec);
    }

    const fs::path& m_destination;
    bool m_destination_existed;
    const Plan& m_plan;
    const ZipReader& m_reader;
    unsigned m_threads;
    std::atomic<std::uint64_t> m_next{0};
    std::atomic<std::uint64_t> m_limit;
    std::vector<std::atomic<bool>> m_done;
    std::vector<std::atomic<bool>> m_touched;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::optional<std::pair<std::uint64_t, EntryFailure>> m_failure;
    std::size_t m_finished_workers = 0;
    std::uint64_t m_reported = 0;
};

// Whether the destination holds nothing yet: absent, or an empty folder that is no link.
enum class Destination { absent, empty_folder, holding };

Destination destination_state(const fs::path& path) {
    std::error_code ec;
    const auto type = fs::symlink_status(path, ec).type();
    if (type == fs::file_type::not_found)
        return Destination::absent;
    if (type == fs::file_type::directory && fs::is_empty(path, ec) && !ec)
        return Destination::empty_folder;
    return Destination::holding;
}

} // namespace

Result<void> unzip_archive(const fs::path& archive, const fs::path& destination,
                           const ProgressSink& sink) {
    const ZipReader reader = TRY(ZipReader::open(archive));
    const Plan plan = make_plan(reader);
    const unsigned threads = std::min(max_threads,
                                      std::max(1u, std::thread::hardware_concurrency()));
    // Taking back what later entries wrote is exact only in a folder that held nothing before.
    const Destination before = destination_state(destination);
    if (threads < 2 || plan.entries.size() < parallel_threshold || before == Destination::holding ||
        !entries_are_independent(plan))
        return unzip_in_order(reader, destination, plan, sink);
    ParallelUnzip parallel(destination, before == Destination::empty_folder, plan, reader, threads);
    return parallel.run(sink);
}

} // namespace tolvek
