#include "files/background_hasher.h"

#include <algorithm>
#include <vector>

#include "files/file_checksum.h"
#include "platform/platform.h"

namespace tolvek {

std::unique_ptr<BackgroundHasher> BackgroundHasher::start_idle() {
    auto hasher = std::unique_ptr<BackgroundHasher>(new BackgroundHasher());
    try {
        hasher->m_thread = std::thread([h = hasher.get()] { h->run(); });
    } catch (...) {
        return nullptr;
    }
    return hasher;
}

std::unique_ptr<BackgroundHasher> BackgroundHasher::start(const std::filesystem::path& path) {
    auto hasher = start_idle();
    if (hasher)
        hasher->begin(path);
    return hasher;
}

BackgroundHasher::~BackgroundHasher() {
    {
        std::lock_guard lock(m_mutex);
        // Both flags are needed: hash() waits on m_cancelled but not on m_quit, while run() ends
        // only on m_quit.
        m_quit = true;
        m_cancelled = true;
    }
    m_signal.notify_all();
    // A thread that could not be started has nothing to join.
    if (m_thread.joinable())
        m_thread.join();
}

void BackgroundHasher::begin(const std::filesystem::path& path) {
    // Waits until the thread is done with an earlier job, so the reset below cannot mix with its
    // result.
    abandon();
    {
        std::lock_guard lock(m_mutex);
        m_path = path;
        m_job = true;
        m_cancelled = false;
        m_done = false;
        m_published = 0;
        m_final_length.reset();
        m_digest.reset();
    }
    m_signal.notify_all();
}

void BackgroundHasher::publish(std::uint64_t length) {
    bool wake = false;
    {
        std::lock_guard lock(m_mutex);
        m_published = length;
        // A thread busy hashing comes back for more by itself: only a waiting one is woken.
        wake = m_waiting_at && length > *m_waiting_at;
    }
    if (wake)
        m_signal.notify_all();
}

std::optional<std::string> BackgroundHasher::finish(std::uint64_t length) {
    std::unique_lock lock(m_mutex);
    m_published = length;
    // Must not be below a length published before: the digest is completed only when the hashed
    // count equals it exactly.
    m_final_length = length;
    m_signal.notify_all();
    m_signal.wait(lock, [&] { return m_done; });
    m_job = false;
    return m_digest;
}

void BackgroundHasher::abandon() {
    std::unique_lock lock(m_mutex);
    if (!m_job)
        return;
    m_cancelled = true;
    m_signal.notify_all();
    m_signal.wait(lock, [&] { return m_done; });
    m_job = false;
}

void BackgroundHasher::run() {
    for (;;) {
        std::filesystem::path path;
        {
            std::unique_lock lock(m_mutex);
            // m_done stays set after a job, which keeps the thread from hashing the same path
            // again until begin clears it.
            m_signal.wait(lock, [&] { return m_quit || (m_job && !m_done); });
            if (m_quit)
                return;
            path = m_path;
        }
        std::optional<std::string> digest = hash(path);
        std::lock_guard lock(m_mutex);
        m_digest = std::move(digest);
        m_done = true;
        m_signal.notify_all();
    }
}

std::optional<std::string> BackgroundHasher::hash(const std::filesystem::path& path) {
    Result<platform::ReadOnlyFile> file = platform::open_regular_file(path);
    Sha256 digest;
    if (!file || !digest.valid())
        return std::nullopt;
    thread_local std::vector<char> block(hash_block_bytes);
    std::uint64_t hashed = 0;
    for (;;) {
        std::uint64_t available = 0;
        {
            std::unique_lock lock(m_mutex);
            auto ready = [&] {
                return m_cancelled || m_published > hashed || m_final_length == hashed;
            };
            if (!ready()) {
                m_waiting_at = hashed;
                m_signal.wait(lock, ready);
                m_waiting_at.reset();
            }
            if (m_cancelled)
                return std::nullopt;
            if (m_final_length == hashed)
                return digest.finish();
            available = m_published;
        }
        while (hashed < available) {
            auto want = static_cast<std::size_t>(
                std::min<std::uint64_t>(block.size(), available - hashed));
            Result<std::size_t> got = file->read_at(hashed, block.data(), want);
            if (!got || *got != want || !digest.update(block.data(), want))
                return std::nullopt;
            hashed += want;
        }
    }
}

} // namespace tolvek
