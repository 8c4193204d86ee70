/*
 * Two possible hashers share one queue: the worker thread in run() and the caller in
 * settle_up_to(), each with a flag that keeps the other off the front piece. m_mutex guards the
 * queue, the flags and m_hashed, but is let go during the hashing itself, so add() need not wait
 * for a piece to finish. begin() and finish() settle first and so touch m_digest only while the
 * queue is empty.
 */
#include "files/piece_hasher.h"

#include <limits>

namespace tolvek {

std::unique_ptr<PieceHasher> PieceHasher::start() {
    auto hasher = std::unique_ptr<PieceHasher>(new PieceHasher());
    hasher->begin();
    if (hasher->m_failed)
        return nullptr;
    try {
        // The thread keeps a plain pointer; it stays good because the object lives on the heap and
        // its destructor joins the thread.
        hasher->m_thread = std::thread([h = hasher.get()] { h->run(); });
    } catch (...) {
        return nullptr;
    }
    return hasher;
}

PieceHasher::~PieceHasher() {
    settle();
    {
        std::lock_guard lock(m_mutex);
        m_quit = true;
    }
    m_signal.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void PieceHasher::begin() {
    settle();
    m_digest.reset();
    m_digest.emplace();
    m_failed = !m_digest->valid();
    std::lock_guard lock(m_mutex);
    m_hashed = 0;
}

void PieceHasher::add(std::string_view bytes) {
    if (bytes.empty())
        return;
    bool wake = false;
    {
        std::lock_guard lock(m_mutex);
        m_queue.push_back(bytes);
        // A thread busy hashing comes back for more by itself: only a waiting one is woken.
        wake = m_thread_waiting;
    }
    if (wake)
        m_signal.notify_all();
}

void PieceHasher::settle() {
    settle_up_to(std::numeric_limits<std::uint64_t>::max());
}

void PieceHasher::settle_up_to(std::uint64_t position) {
    std::unique_lock lock(m_mutex);
    // Pieces are hashed whole: with two of 10 bytes queued, position 5 stops at m_hashed 10 and
    // leaves the second queued.
    while (!m_queue.empty() && m_hashed < position) {
        if (m_thread_hashing) {
            m_signal.wait(lock, [&] { return !m_thread_hashing; });
            continue;
        }
        // The thread has not come for these bytes (it may not have had a core yet): hashing
        // them here is quicker than waiting for it.
        m_caller_hashing = true;
        std::string_view bytes = m_queue.front();
        lock.unlock();
        hash(bytes);
        lock.lock();
        m_queue.pop_front();
        m_hashed += bytes.size();
        m_caller_hashing = false;
    }
}

void PieceHasher::hash(std::string_view bytes) {
    // A failure sticks until begin(): later pieces are still popped, but unhashed, and finish()
    // gives nothing.
    if (!m_failed && m_digest && !m_digest->update(bytes.data(), bytes.size()))
        m_failed = true;
}

std::optional<std::string> PieceHasher::finish() {
    settle();
    if (m_failed || !m_digest)
        return std::nullopt;
    auto digest = m_digest->finish();
    // Dropped so that a second finish() without a begin() gives nothing.
    m_digest.reset();
    return digest;
}

void PieceHasher::run() {
    std::unique_lock lock(m_mutex);
    auto work = [&] { return m_quit || (!m_queue.empty() && !m_caller_hashing); };
    for (;;) {
        if (!work()) {
            m_thread_waiting = true;
            m_signal.wait(lock, work);
            m_thread_waiting = false;
        }
        if (m_quit)
            return;
        m_thread_hashing = true;
        std::string_view bytes = m_queue.front();
        lock.unlock();
        hash(bytes);
        lock.lock();
        m_queue.pop_front();
        m_hashed += bytes.size();
        m_thread_hashing = false;
        // Wakes a caller that waits in settle_up_to() for m_thread_hashing to fall.
        m_signal.notify_all();
    }
}

} // namespace tolvek
