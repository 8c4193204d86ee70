#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "files/file_checksum.h"

namespace tolvek {

// The SHA-256 of a stream of bytes, hashed on another thread from the caller's memory while the
// caller goes on (a download receives and writes the next bytes), so that hashing costs the
// caller no time of its own and little is left to hash when the last bytes are written.
// One hasher serves one stream after another (the downloads of one job share it). Used by one
// thread at a time.
class PieceHasher {
public:
    // Nothing when the thread or the digest cannot be set up.
    static std::unique_ptr<PieceHasher> start();

    PieceHasher(const PieceHasher&) = delete;
    PieceHasher& operator=(const PieceHasher&) = delete;
    // Stops the thread once it has let go of the bytes handed over.
    ~PieceHasher();

    // Starts a new stream, dropping the previous one.
    void begin();

    // Appends `bytes` to the stream; they must stay as they are until settle() or finish().
    void add(std::string_view bytes);

    // Returns once every byte added is hashed, by the thread or, for bytes it has not begun
    // on, here: they may change from then on.
    void settle();

    // Returns once the stream's first `position` bytes are hashed (in the same way): the pieces
    // holding them may change from then on.
    void settle_up_to(std::uint64_t position);

    // The digest of the stream's bytes since begin(), once hashed; nothing when hashing failed.
    std::optional<std::string> finish();

private:
    PieceHasher() = default;

    void run();
    // Adds `bytes` to the digest; called by one thread at a time.
    void hash(std::string_view bytes);

    std::mutex m_mutex;
    std::condition_variable m_signal;
    // The stream's digest; touched only by whoever hashes the front of the queue.
    std::optional<Sha256> m_digest;
    bool m_failed = false;
    // Bytes added and not yet hashed, oldest first; the front stays queued while it is hashed,
    // by the thread or by settle().
    std::deque<std::string_view> m_queue;
    bool m_thread_hashing = false;
    bool m_caller_hashing = false;
    bool m_thread_waiting = false;
    bool m_quit = false;
    // Bytes of the stream hashed so far, pieces being hashed not counted.
    std::uint64_t m_hashed = 0;
    std::thread m_thread;
};

} // namespace tolvek
