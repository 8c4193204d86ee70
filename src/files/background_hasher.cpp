#include "files/background_hasher.h"

#include <algorithm>
#include <vector>

#include "files/file_checksum.h"
#include "files/file_io.h"

namespace tolvek {

std::unique_ptr<BackgroundHasher> BackgroundHasher::start(const std::filesystem::path& path) {
    auto hasher = std::unique_ptr<BackgroundHasher>(new BackgroundHasher(path));
    try {
        hasher->m_thread = std::thread([h = hasher.get()] { h->run(); });
    } catch (...) {
        return nullptr;
    }
    return hasher;
}

BackgroundHasher::~BackgroundHasher() {
    {
        std::lock_guard lock(m_mutex);
        m_cancelled = true;
    }
    m_signal.notify_all();
    // A thread that could not be started has nothing to join.
    if (m_thread.joinable())
        m_thread.join();
}

void BackgroundHasher::publish(std::uint64_t length) {
    {
        std::lock_guard lock(m_mutex);
        m_published = length;
    }
    m_signal.notify_all();
}

std::optional<std::string> BackgroundHasher::finish(std::uint64_t length) {
    std::unique_lock lock(m_mutex);
    m_published = length;
    m_final_length = length;
    m_signal.notify_all();
    m_signal.wait(lock, [&] { return m_done; });
    return m_digest;
}

void BackgroundHasher::run() {
    std::optional<std::string> digest = hash();
    std::lock_guard lock(m_mutex);
    m_digest = std::move(digest);
    m_done = true;
    m_signal.notify_all();
}

std::optional<std::string> BackgroundHasher::hash() {
    FileHandle file(std::fopen(m_path.c_str(), "rb"));
    Sha256 digest;
    if (!file || !digest.valid())
        return std::nullopt;
    std::setvbuf(file.get(), nullptr, _IONBF, 0);
    std::vector<unsigned char> block(hash_block_bytes);
    std::uint64_t hashed = 0;
    for (;;) {
        std::uint64_t available = 0;
        {
            std::unique_lock lock(m_mutex);
            m_signal.wait(lock, [&] {
                return m_cancelled || m_published > hashed || m_final_length == hashed;
            });
            if (m_cancelled)
                return std::nullopt;
            if (m_final_length == hashed)
                return digest.finish();
            available = m_published;
        }
        while (hashed < available) {
            auto want = static_cast<std::size_t>(
                std::min<std::uint64_t>(block.size(), available - hashed));
            if (std::fread(block.data(), 1, want, file.get()) != want ||
                !digest.update(block.data(), want))
                return std::nullopt;
            hashed += want;
        }
    }
}

} // namespace tolvek
