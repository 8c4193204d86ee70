#include "files/hash_ahead.h"

#include <algorithm>
#include <system_error>

#include "files/file_checksum.h"
#include "files/file_io.h"

namespace tolvek {

FileDigest hash_existing_file(const std::filesystem::path& path) {
    if (!path_exists(path))
        return FileDigest{false, std::string()};
    return FileDigest{true, sha256_file(path)};
}

HashAhead::HashAhead(std::vector<std::filesystem::path> paths, std::size_t window)
    : m_paths(std::move(paths)), m_results(m_paths.size()), m_window(std::max<std::size_t>(window, 1)) {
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
    m_signal.notify_all();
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
        m_signal.wait(lock, [this] { return m_stopping || (m_next < m_paths.size() &&
                                                           m_next < m_taken + m_window); });
        if (m_stopping)
            return;
        std::size_t index = *claim();
        lock.unlock();
        FileDigest digest = hash_existing_file(m_paths[index]);
        lock.lock();
        m_results[index] = std::move(digest);
        m_signal.notify_all();
    }
}

FileDigest HashAhead::take(std::size_t index) {
    std::unique_lock lock(m_mutex);
    if (index >= m_taken) {
        m_taken = index;
        // Paths passed over need no hashing any more.
        m_next = std::max(m_next, index);
        m_signal.notify_all();
    }
    for (;;) {
        if (m_results[index]) {
            FileDigest digest = std::move(*m_results[index]);
            m_results[index].reset();
            m_taken = index + 1;
            m_signal.notify_all();
            return digest;
        }
        if (m_next == index) {
            // Not claimed by any thread yet: hash it here rather than wait.
            ++m_next;
            lock.unlock();
            FileDigest digest = hash_existing_file(m_paths[index]);
            lock.lock();
            m_taken = index + 1;
            m_signal.notify_all();
            return digest;
        }
        m_signal.wait(lock);
    }
}

} // namespace tolvek
