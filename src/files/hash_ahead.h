#pragma once

// Hashing a list of files on every core ahead of a caller that takes the results one by one in
// list order, so that a pass over thousands of files is bound by the disk and the cores rather
// than by one thread, while whatever the caller does with each result happens in its order.

#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/error.h"

namespace tolvek {

// What hashing one listed path found.
struct FileDigest {
    // False when the path's metadata could not be read (a missing file included).
    bool exists = false;
    // The SHA-256 of an existing path by sha256_file, or its failure; unset when absent.
    Result<std::string> digest = std::string();
};

class HashAhead {
public:
    // Starts hashing `paths` on up to one thread per core, at most `window` paths beyond the
    // last one taken. Without threads (none could be started) the caller hashes in take().
    explicit HashAhead(std::vector<std::filesystem::path> paths, std::size_t window = 64);
    // Stops the threads; results not taken are dropped.
    ~HashAhead();
    HashAhead(const HashAhead&) = delete;
    HashAhead& operator=(const HashAhead&) = delete;

    // The paths given, in their order.
    const std::vector<std::filesystem::path>& paths() const { return m_paths; }

    // The result for paths[index], waiting for it if need be. Indexes must rise from one call to
    // the next; the paths skipped are dropped.
    FileDigest take(std::size_t index);

private:
    void work();
    // Claims the next path to hash when it lies within the window; locked by the caller.
    std::optional<std::size_t> claim();
    // Marks paths[index] taken and wakes the threads when the window has room; locked.
    void release(std::size_t index);

    std::vector<std::filesystem::path> m_paths;
    std::vector<std::optional<FileDigest>> m_results;
    std::size_t m_window;
    std::mutex m_mutex;
    // Threads wait on this for a path to claim, the caller on m_ready for its result.
    std::condition_variable m_work;
    std::condition_variable m_ready;
    std::optional<std::size_t> m_waiting_for;
    std::size_t m_next = 0;
    std::size_t m_taken = 0;
    bool m_stopping = false;
    std::vector<std::thread> m_threads;
};

// The digest of one path as HashAhead makes it.
FileDigest hash_existing_file(const std::filesystem::path& path);

} // namespace tolvek
