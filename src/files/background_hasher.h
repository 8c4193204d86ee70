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
//
// One hasher serves one file after another (the downloads of one job share it), so a thread is
// started once rather than per file.
class BackgroundHasher {
public:
    // Nothing when the thread cannot be started.
    static std::unique_ptr<BackgroundHasher> start(const std::filesystem::path& path);
    // A hasher whose thread waits for its first file; nothing when it cannot be started.
    static std::unique_ptr<BackgroundHasher> start_idle();

    BackgroundHasher(const BackgroundHasher&) = delete;
    BackgroundHasher& operator=(const BackgroundHasher&) = delete;
    // Stops the thread, whatever it is doing.
    ~BackgroundHasher();

    // Starts on `path`, which exists, from byte 0; a previous file not finished is abandoned
    // first.
    void begin(const std::filesystem::path& path);

    // The file's bytes from 0 up to `length` are written and will not change.
    void publish(std::uint64_t length);

    // The digest of the file's first `length` bytes, once they are hashed; nothing when reading
    // them back failed.
    std::optional<std::string> finish(std::uint64_t length);

    // Drops the current file, returning once the thread has let go of it.
    void abandon();

private:
    BackgroundHasher() = default;

    void run();
    std::optional<std::string> hash(const std::filesystem::path& path);

    std::mutex m_mutex;
    std::condition_variable m_signal;
    // The current file; a job runs from begin() until finish() or abandon() returns.
    std::filesystem::path m_path;
    bool m_job = false;
    bool m_cancelled = false;
    bool m_done = false;
    bool m_quit = false;
    std::uint64_t m_published = 0;
    std::optional<std::uint64_t> m_final_length;
    std::optional<std::string> m_digest;
    // How far the thread had hashed when it began waiting for more; none while it is busy.
    std::optional<std::uint64_t> m_waiting_at;
    std::thread m_thread;
};

} // namespace tolvek
