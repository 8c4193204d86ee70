#include "files/hash_ahead.h"

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "files/file_checksum.h"
#include "files/file_io.h"

namespace tolvek {

FileDigest hash_existing_file(const std::filesystem::path& path) {
    // Opening comes first: a path that is there costs no separate metadata query, and one that
    // names nothing says so already when it cannot be opened.
    auto digest = sha256_file(path);
    if (!digest) {
        const Error& error = digest.error();
        const bool missing = error.kind == ErrorKind::not_found ||
                             (error.kind == ErrorKind::system && error.code == ENOTDIR);
        if (missing || !path_exists(path))
            return FileDigest{false, std::string()};
    }
    return FileDigest{true, std::move(digest)};
}

HashAhead::HashAhead(std::vector<std::filesystem::path> paths, std::size_t window)
    : m_paths(std::move(paths)), m_results(m_paths.size()),
      m_window(std::max<std::size_t>(window, 1)) {
    std::size_t threads = std::min<std::size_t>(std::max(1u, std::thread::hardware_concurrency()),
                                                std::min(m_paths.size(), m_window));
    for (std::size_t i = 0; i < threads; ++i) {
        try {
            m_threads.emplace_back([this] { work(); });
        } catch (const std::system_error&) {
            // Fewer threads only make it slower; take() hashes itself when there are none.
            break;
        }
    }
}

HashAhead::~HashAhead() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_work.notify_all();
    for (std::thread& thread : m_threads)
        thread.join();
}

std::optional<std::size_t> HashAhead::claim() {
    if (m_next >= m_paths.size() || m_next >= m_taken + m_window)
        return std::nullopt;
    return m_next++;
}

void HashAhead::work() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        std::optional<std::size_t> index;
        m_work.wait(lock, [&] { return m_stopping || (index = claim()).has_value(); });
        if (m_stopping)
            return;
        lock.unlock();
        FileDigest digest = hash_existing_file(m_paths[*index]);
        lock.lock();
        m_results[*index] = std::move(digest);
        if (m_waiting_for == *index)
            m_ready.notify_one();
    }
}

FileDigest HashAhead::take(std::size_t index) {
    std::unique_lock lock(m_mutex);
    // Paths passed over need no hashing any more; the window moves on to this one.
    if (index > m_taken) {
        m_taken = index;
        m_work.notify_all();
    }
    m_next = std::max(m_next, index);
    if (m_next == index && !m_results[index]) {
        // Not claimed by any thread yet: hash it here rather than wait.
        ++m_next;
        release(index);
        lock.unlock();
        return hash_existing_file(m_paths[index]);
    }
    if (!m_results[index]) {
        m_waiting_for = index;
        m_ready.wait(lock, [&] { return m_results[index].has_value(); });
        m_waiting_for.reset();
    }
    FileDigest digest = std::move(*m_results[index]);
    m_results[index].reset();
    release(index);
    return digest;
}

void HashAhead::release(std::size_t index) {
    m_taken = index + 1;
    // The threads are woken once a quarter of the window is free rather than for every path
    // taken: each wake-up costs more than a quick result.
    if (m_taken % std::max<std::size_t>(m_window / 4, 1) == 0)
        m_work.notify_all();
}

} // namespace tolvek
