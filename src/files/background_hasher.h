#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace tolvek {

// Hashes a file on another thread while it is being written, reading back what was written, so
// that a large download is verified at the network's speed instead of in a second pass after it.
// Only an optimisation: whenever it cannot give a digest the caller hashes the file itself, and
// its digest only ever confirms a match of a file that still has the length written. What it
// cannot see is another program rewriting bytes it has already read without changing the length.
class BackgroundHasher {
public:
    // Nothing when the thread cannot be started.
    static std::unique_ptr<BackgroundHasher> start(const std::filesystem::path& path);

    BackgroundHasher(const BackgroundHasher&) = delete;
    BackgroundHasher& operator=(const BackgroundHasher&) = delete;
    // Stops the thread, whatever it is doing.
    ~BackgroundHasher();

    // The file's bytes from 0 up to `length` are written and will not change.
    void publish(std::uint64_t length);

    // The digest of the file's first `length` bytes, once they are hashed; nothing when reading
    // them back failed.
    std::optional<std::string> finish(std::uint64_t length);

private:
    explicit BackgroundHasher(std::filesystem::path path) : m_path(std::move(path)) {}

    void run();
    std::optional<std::string> hash();

    std::filesystem::path m_path;
    std::mutex m_mutex;
    std::condition_variable m_signal;
    std::uint64_t m_published = 0;
    std::optional<std::uint64_t> m_final_length;
    bool m_cancelled = false;
    bool m_done = false;
    std::optional<std::string> m_digest;
    std::thread m_thread;
};

} // namespace tolvek
