#include "net/download.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>

#include "core/ascii.h"
#include "core/decimal.h"
#include "files/background_hasher.h"
#include "files/file_checksum.h"
#include "files/file_io.h"
#include "files/piece_hasher.h"
#include "home/home.h"
#include "home/list_path.h"
#include "net/bad_hosts.h"
#include "net/http_client.h"
#include "net/timings.h"
#include "platform/platform.h"

namespace tolvek {

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int attempts_per_address = 30;
// An attempt that brought this much more is still delivering: the same address goes on at once.
constexpr std::uint64_t still_delivering_bytes = 1'048'576;
// The least an address other than the last must deliver in each slowness window.
constexpr std::uint64_t slow_window_bytes = 245'760;
constexpr std::uint64_t report_every_bytes = 524'288;
constexpr std::size_t join_block_bytes = 8'192;
// Received bytes are written to the target in blocks of this many, through a ring of this many
// blocks (the session's write buffer).
constexpr std::size_t write_block_bytes = 1'048'576;
constexpr std::size_t ring_blocks = 4;

constexpr std::string_view no_address_text = "нет адреса для скачивания";
constexpr std::string_view bad_download_text =
    "файл скачался с ошибкой (контрольная сумма не совпала). Попробуй ещё раз";
constexpr std::string_view bad_join_text = "файл собрался с ошибкой (контрольная сумма не совпала)";
constexpr std::string_view too_slow_text = "сервер отдаёт слишком медленно";
constexpr std::string_view broke_off_text = "загрузка оборвалась";

// A header value read as text: one holding anything but tab and visible ASCII counts as missing.
std::optional<std::string_view> text_header(const HttpHead& head, std::string_view name) {
    auto value = head.header(name);
    if (!value)
        return std::nullopt;
    for (char c : *value)
        if (c != '\t' && (c < ' ' || c > '~'))
            return std::nullopt;
    return value;
}

// What a successful attempt knows of the target's checksum.
struct AttemptSuccess {
    // The SHA-256 of the target as written, when it was hashed on the way.
    std::optional<std::string> digest;
};

// The bytes of one attempt on their way to the target: copied from the client's buffer into a
// ring of blocks, each block written as soon as it is full, and handed piece by piece to the
// session's hasher, which hashes them from the ring while the next ones arrive. A block is filled
// again only once the hasher is done with what it held, so the download waits for the hasher
// only when the hasher lags a whole ring behind.
class BlockRing {
public:
    BlockRing(std::vector<char>& memory, PieceHasher* hasher)
        : m_memory(memory), m_hasher(hasher) {}
    BlockRing(const BlockRing&) = delete;
    BlockRing& operator=(const BlockRing&) = delete;
    // The hasher lets go of the ring before anything else may use it.
    ~BlockRing() { release(); }

    // Takes `piece`, writing every block it completes to `file`.
    Result<void> add(platform::NewFile& file, std::string_view piece) {
        const std::size_t ring = m_memory.size();
        while (!piece.empty()) {
            const std::size_t at = static_cast<std::size_t>(m_filled % ring);
            if (at % write_block_bytes == 0 && m_hasher && m_filled >= ring)
                m_hasher->settle_up_to(m_filled - ring + write_block_bytes);
            const std::size_t room = write_block_bytes - at % write_block_bytes;
            const std::size_t n = std::min(room, piece.size());
            std::memcpy(m_memory.data() + at, piece.data(), n);
            if (m_hasher)
                m_hasher->add(std::string_view(m_memory.data() + at, n));
            m_filled += n;
            piece.remove_prefix(n);
            if (n == room)
                TRY_VOID(flush(file));
        }
        return {};
    }

    // Writes what is held and not written yet (a part of the block being filled).
    Result<void> flush(platform::NewFile& file) {
        if (m_written == m_filled)
            return {};
        const std::size_t ring = m_memory.size();
        const std::size_t at = static_cast<std::size_t>(m_written % ring);
        const auto length = static_cast<std::size_t>(m_filled - m_written);
        // Everything not written lies in the block being filled: full ones are written at once.
        m_written = m_filled;
        return platform::write_to_file(file, std::string_view(m_memory.data() + at, length));
    }

    // Bytes taken and not written yet.
    std::uint64_t unwritten() const { return m_filled - m_written; }

    // Returns once the hasher is done with every byte handed to it.
    void release() {
        if (m_hasher)
            m_hasher->settle();
    }

private:
    std::vector<char>& m_memory;
    PieceHasher* m_hasher;
    // Bytes taken and bytes written since the attempt began.
    std::uint64_t m_filled = 0;
    std::uint64_t m_written = 0;
};

// One attempt on one address: a range request when bytes are held, else (or when the range
// answer is unusable) a request for the whole file; the body is written to the target as it comes.
class Attempt {
public:
    Attempt(DownloadSession& session, const std::string& url, const fs::path& target,
            std::uint64_t size, const DownloadProgress& progress, bool last_address,
            const FetchTimings& timings)
        : m_session(session), m_url(url), m_target(target), m_size(size), m_progress(progress),
          m_last_address(last_address), m_timings(timings) {}

    Attempt(const Attempt&) = delete;
    Attempt& operator=(const Attempt&) = delete;
    // The session's hashers are let go of, whatever they were doing for this attempt.
    ~Attempt() {
        if (m_hasher)
            m_hasher->abandon();
    }

    Result<AttemptSuccess> run() {
        m_have = existing_file_len(m_target);
        if (m_size != 0 && m_have == m_size)
            return AttemptSuccess{};
        if (m_size != 0 && m_have > m_size) {
            TRY_VOID(remove_file(m_target));
            m_have = 0;
        }
        TRY(m_session.client());
        m_cut_back = m_have;

        if (m_have > 0) {
            bool dropped = false;
            HttpHandlers handlers;
            handlers.on_head = [&](const HttpHead& head) {
                auto decision = judge_range_answer(head);
                if (!decision) {
                    dropped = true;
                    return HttpFlow::stop;
                }
                return *decision;
            };
            handlers.on_body = [this](std::string_view piece) { return take_piece(piece); };
            HttpRequest request{m_url, {"Range: bytes=" + std::to_string(m_have) + "-"}};
            auto end = m_session.get(request, std::move(handlers));
            if (m_failure)
                return fail_attempt(std::move(*m_failure));
            if (!end)
                return fail_attempt(std::move(end.error()));
            if (!dropped)
                return end_of_body();
        }

        HttpHandlers handlers;
        handlers.on_head = [this](const HttpHead& head) {
            if (is_error_status(head.status)) {
                m_failure = http_status_error(head.status, m_url);
                return HttpFlow::stop;
            }
            m_skip = m_have;
            return use_answer(head);
        };
        handlers.on_body = [this](std::string_view piece) { return take_piece(piece); };
        auto end = m_session.get(HttpRequest{m_url, {}}, std::move(handlers));
        if (m_failure)
            return fail_attempt(std::move(*m_failure));
        if (!end)
            return fail_attempt(std::move(end.error()));
        return end_of_body();
    }

private:
    // The answer to the range request: how to go on with it, or nothing to drop it and ask for
    // the whole file.
    std::optional<HttpFlow> judge_range_answer(const HttpHead& head) {
        if (head.status == 200) {
            // The range was ignored: the body starts at byte 0, and the bytes held are skipped.
            m_skip = m_have;
            return use_answer(head);
        }
        if (head.status == 206) {
            auto range = text_header(head, "content-range");
            std::string expected = "bytes " + std::to_string(m_have) + "-";
            if (!range || !range->starts_with(expected))
                return std::nullopt;
            std::size_t slash = range->rfind('/');
            auto total = parse_unsigned_decimal(
                slash == std::string_view::npos ? *range : range->substr(slash + 1));
            if (total) {
                if (m_size != 0 && *total != m_size) {
                    m_failure = WrongFile::error();
                    return HttpFlow::stop;
                }
                m_confirmed = true;
            }
            return use_answer(head);
        }
        if (head.status == 416) {
            if (m_size == 0)
                return std::nullopt;
            m_failure = WrongFile::error();
            return HttpFlow::stop;
        }
        if (is_error_status(head.status)) {
            m_failure = http_status_error(head.status, m_url);
            return HttpFlow::stop;
        }
        return std::nullopt;
    }

    // Takes the answer whose body will be written (skip already set).
    HttpFlow use_answer(const HttpHead& head) {
        auto length = head.content_length;
        if (head.status == 200 && m_size != 0 && length) {
            if (*length != m_size) {
                m_failure = WrongFile::error();
                return HttpFlow::stop;
            }
            m_confirmed = true;
        }
        if (m_progress.total != 0)
            m_total = m_progress.total;
        else if (length)
            m_total = *length + m_have - m_skip;
        else
            m_total = 0;
        return HttpFlow::proceed;
    }

    // Opens the target once the body begins (or ends empty), so that a request failing before
    // any body leaves the target untouched.
    Result<void> open_target() {
        m_file = TRY(platform::open_file_for_writing(
            m_target, m_have == 0 ? platform::WriteFrom::start : platform::WriteFrom::end));
        PieceHasher* piece_hasher = nullptr;
        if (m_have == 0) {
            // A file written from its first byte is hashed from the bytes as they arrive rather
            // than read back, so that little is left to hash when the last of them is on disk.
            piece_hasher = m_session.piece_hasher();
            if (piece_hasher) {
                piece_hasher->begin();
                m_hashing_pieces = true;
            }
        } else {
            m_hasher = m_session.hasher();
            if (m_hasher) {
                m_hasher->begin(m_target);
                m_hasher->publish(m_have);
            }
        }
        m_ring.emplace(m_session.write_buffer(), piece_hasher);
        m_window_start = Clock::now();
        m_window_bytes = 0;
        m_last_reported = 0;
        return {};
    }

    // The body's handler: a piece that cannot be taken ends the request, and its failure becomes
    // the attempt's.
    HttpFlow take_piece(std::string_view piece) {
        if (auto taken = take(piece); !taken) {
            m_failure = std::move(taken.error());
            return HttpFlow::stop;
        }
        return HttpFlow::proceed;
    }

    Result<void> take(std::string_view piece) {
        if (!m_file.is_open())
            TRY_VOID(open_target());
        TRY_VOID(keep_pace(piece.size()));
        piece = without_held_bytes(piece);
        if (m_size != 0 && m_have + piece.size() > m_size) {
            TRY_VOID(cut_back());
            return tl::unexpected(WrongFile::error());
        }
        TRY_VOID(add_pending(piece));
        return write_and_report();
    }

    // The slowness rule: every address but the last must deliver slow_window_bytes in each
    // slowness window.
    Result<void> keep_pace(std::size_t arrived) {
        m_window_bytes += arrived;
        auto now = Clock::now();
        if (now - m_window_start < m_timings.slowness_window)
            return {};
        if (!m_last_address && m_window_bytes < slow_window_bytes)
            return fail(std::string(too_slow_text));
        m_window_start = now;
        m_window_bytes = 0;
        return {};
    }

    // The piece without the bytes the target holds already (a whole-file answer to a resumed
    // download starts at byte 0).
    std::string_view without_held_bytes(std::string_view piece) {
        auto dropped = static_cast<std::size_t>(std::min<std::uint64_t>(m_skip, piece.size()));
        piece.remove_prefix(dropped);
        m_skip -= dropped;
        return piece;
    }

    // Takes the piece into the ring, which writes the blocks it completes.
    Result<void> add_pending(std::string_view piece) {
        if (piece.empty())
            return {};
        TRY_VOID(m_ring->add(m_file, piece));
        m_have += piece.size();
        return {};
    }

    // Reports the progress every report_every_bytes and at the end.
    Result<void> write_and_report() {
        bool report = m_have - m_last_reported > report_every_bytes || m_have == m_size;
        // What is reported is on disk, and so is a whole file.
        if (report) {
            TRY_VOID(m_ring->flush(m_file));
            report_progress(m_progress.sink, "download", "Скачиваю " + m_progress.label,
                            m_have + m_progress.base, m_total);
            m_last_reported = m_have;
        }
        if (m_hasher)
            m_hasher->publish(m_have - m_ring->unwritten());
        return {};
    }

    Result<AttemptSuccess> end_of_body() {
        if (!m_file.is_open())
            TRY_VOID(open_target());
        if (m_size != 0 && m_have < m_size) {
            if (m_confirmed) {
                TRY_VOID(write_and_close());
                return fail(std::string(broke_off_text));
            }
            TRY_VOID(cut_back());
            return tl::unexpected(WrongFile::error());
        }
        TRY_VOID(write_and_close());
        std::optional<std::string> digest;
        if (m_hashing_pieces)
            digest = m_session.piece_hasher()->finish();
        else if (m_hasher)
            digest = m_hasher->finish(m_have);
        // The digest covers the bytes written; a file that has since grown or shrunk is not
        // the file that was hashed.
        if (digest && existing_file_len(m_target) != m_have)
            digest.reset();
        return AttemptSuccess{std::move(digest)};
    }

    // Writes what is pending, then closes the target.
    Result<void> write_and_close() {
        auto written = m_ring->flush(m_file);
        auto closed = platform::close_file(m_file);
        TRY_VOID(written);
        return closed;
    }

    // Brings the target back to its length when the request was sent.
    Result<void> cut_back() {
        if (m_ring)
            m_ring->release();
        if (m_file.is_open())
            TRY_VOID(platform::close_file(m_file));
        return cut_file(m_target, m_cut_back);
    }

    // The target keeps what it received; the attempt fails with `error`.
    tl::unexpected<Error> fail_attempt(Error error) {
        if (m_file.is_open()) {
            // The target keeps every byte received.
            auto closed = write_and_close();
            if (!closed && !is_system_failure(error))
                return tl::unexpected(std::move(closed.error()));
        }
        return tl::unexpected(std::move(error));
    }

    DownloadSession& m_session;
    const std::string& m_url;
    const fs::path& m_target;
    const std::uint64_t m_size;
    const DownloadProgress& m_progress;
    const bool m_last_address;
    const FetchTimings& m_timings;

    std::uint64_t m_have = 0;
    std::uint64_t m_skip = 0;
    bool m_confirmed = false;
    std::uint64_t m_cut_back = 0;
    std::uint64_t m_total = 0;
    std::uint64_t m_last_reported = 0;
    Clock::time_point m_window_start;
    std::uint64_t m_window_bytes = 0;
    platform::NewFile m_file;
    // Hashes a resumed file, reading back what was written.
    BackgroundHasher* m_hasher = nullptr;
    // Whether the session's piece hasher hashes the bytes as they arrive (a file written from its
    // first byte).
    bool m_hashing_pieces = false;
    // A failure found by a handler; it ends the request and becomes the attempt's.
    std::optional<Error> m_failure;
    // Bytes received on their way to the target, once it is open; declared last, so that it
    // lets go of the ring before anything else of the attempt goes.
    std::optional<BlockRing> m_ring;
};

// Copies the whole of `piece` to the end of `whole`, then removes `piece`.
Result<void> append_piece(const fs::path& whole, const fs::path& piece) {
    platform::NewFile out = TRY(platform::open_file_for_writing(whole, platform::WriteFrom::end));
    const platform::ReadOnlyFile in = TRY(platform::open_regular_file(piece));
    char block[join_block_bytes];
    for (std::uint64_t offset = 0;;) {
        const std::size_t got = TRY(in.read_at(offset, block, sizeof block));
        if (got == 0)
            break;
        TRY_VOID(platform::write_to_file(out, std::string_view(block, got)));
        offset += got;
    }
    TRY_VOID(platform::close_file(out));
    return remove_file(piece);
}

// Joins the source's parts into `whole`, trusting complete parts already in it by length, in at
// most two passes; success when the joined file matches the source's checksum.
Result<void> assemble_parts(DownloadSession& session, const fs::path& tmp, const fs::path& whole,
                            const FileSource& source, const std::string& sha,
                            std::string_view label, const ProgressSink& sink) {
    for (int pass = 1;; ++pass) {
        std::uint64_t held = existing_file_len(whole);
        std::uint64_t kept_bytes = 0;
        std::size_t kept = 0;
        for (const Part& part : source.parts) {
            if (kept_bytes + part.size > held)
                break;
            kept_bytes += part.size;
            ++kept;
        }
        {
            platform::NewFile file = TRY(
                platform::open_file_for_writing(whole, platform::WriteFrom::end));
            TRY_VOID(platform::close_file(file));
            TRY_VOID(cut_file(whole, kept_bytes));
        }
        for (std::size_t i = kept; i < source.parts.size(); ++i) {
            const Part& part = source.parts[i];
            std::string part_sha = ascii_lower(part.sha256);
            fs::path piece = tmp / ("piece-" + part_sha);
            bool ready = existing_file_len(piece) == part.size &&
                         TRY(file_matches_sha256(piece, part_sha));
            if (!ready) {
                DownloadProgress progress{std::string(label), sink, existing_file_len(whole),
                                          source.size};
                TRY_VOID(download_from_mirrors(session, part.urls, piece, part_sha, part.size,
                                               progress));
            }
            TRY_VOID(append_piece(whole, piece));
        }
        if (TRY(file_matches_sha256(whole, sha)))
            return {};
        TRY_VOID(remove_file(whole));
        // A second pass only helps when the first trusted parts it did not check.
        if (pass != 1 || kept == 0)
            return fail(std::string(bad_join_text));
    }
}

// The order in which a download tries its addresses: those of failing hosts last, the order
// otherwise kept.
std::vector<std::string> addresses_in_order(const std::vector<std::string>& urls) {
    std::vector<std::string> ordered = urls;
    if (ordered.size() >= 2) {
        with_bad_hosts([&](const std::set<std::string>& hosts) {
            std::stable_sort(ordered.begin(), ordered.end(),
                             [&](const std::string& a, const std::string& b) {
                                 return url_host_in_set_last_is_less(hosts, a, b);
                             });
        });
    }
    return ordered;
}

// Whether the target that an attempt finished holds the listed file. The digest made on the way
// only confirms a match; a mismatch, like a missing digest, is settled by hashing the file as it
// now is on disk.
Result<bool> holds_listed_file(const fs::path& target, std::string_view sha256,
                               const AttemptSuccess& attempt) {
    if (attempt.digest && same_checksum(*attempt.digest, sha256))
        return true;
    return file_matches_sha256(target, sha256);
}

// The download's failure as the player is told it: the label, ": ", then the failure's text.
tl::unexpected<Error> labelled(std::string_view label, Error error) {
    return tl::unexpected(in_context(std::string(label) + ": ", std::move(error)));
}

} // namespace

Error WrongFile::error() {
    return Error{ErrorKind::wrong_file, std::string(text), 0};
}

DownloadSession::DownloadSession() = default;
DownloadSession::~DownloadSession() = default;

std::vector<char>& DownloadSession::write_buffer() {
    if (m_write_buffer.empty())
        m_write_buffer.resize(ring_blocks * write_block_bytes);
    return m_write_buffer;
}

PieceHasher* DownloadSession::piece_hasher() {
    if (!m_piece_hasher)
        m_piece_hasher = PieceHasher::start();
    return m_piece_hasher.get();
}

BackgroundHasher* DownloadSession::hasher() {
    if (!m_hasher)
        m_hasher = BackgroundHasher::start_idle();
    return m_hasher.get();
}

Result<HttpEnd> DownloadSession::get(const HttpRequest& request, HttpHandlers handlers) {
    const HttpClient& http = *TRY(client());
    if (!m_group)
        m_group = std::make_unique<HttpGroup>();
    std::size_t id = m_group->add(http, request, std::move(handlers));
    for (;;) {
        // Only this request runs in the group, and without a limit the wait ends with it.
        auto finished = m_group->wait_next();
        if (finished && finished->id == id)
            return std::move(finished->result);
        if (!finished)
            return fail(ErrorKind::connection, "HTTP request lost (" + request.url + ")");
    }
}

Result<const HttpClient*> DownloadSession::client() {
    if (!m_client)
        m_client.emplace(TRY(build_http_client(false)));
    return &*m_client;
}

Result<fs::path> fetch_file(const fs::path& home, const FileSource& source, std::string_view label,
                            const ProgressSink& sink) {
    DownloadSession session;
    return fetch_file(session, home, source, label, sink);
}

Result<fs::path> fetch_file(DownloadSession& session, const fs::path& home,
                            const FileSource& source, std::string_view label,
                            const ProgressSink& sink) {
    TRY_VOID(validate_source(source));
    fs::path tmp = tmp_dir(home);
    std::error_code ec;
    fs::create_directories(tmp, ec);
    if (ec)
        return tl::unexpected(system_error(ec));

    std::string sha = ascii_lower(source.sha256);
    fs::path done = tmp / ("dl-" + sha);
    if (auto status = fs::status(done, ec); !ec && fs::exists(status)) {
        if (TRY(file_matches_sha256(done, sha)))
            return done;
        TRY_VOID(remove_file(done));
    }

    fs::path whole = tmp / ("part-" + sha);
    DownloadProgress progress{std::string(label), sink, 0, source.size};
    auto downloaded = download_from_mirrors(session, source_url_list(source), whole, sha,
                                            source.size, progress);
    if (!downloaded) {
        if (source.parts.empty())
            return labelled(label, downloaded.error());
        if (auto joined = assemble_parts(session, tmp, whole, source, sha, label, sink); !joined)
            return labelled(label, joined.error());
    }
    TRY_VOID(rename_file(whole, done));
    return done;
}

Result<void> download_from_mirrors(const std::vector<std::string>& urls, const fs::path& target,
                                   std::string_view sha256, std::uint64_t size,
                                   const DownloadProgress& progress) {
    DownloadSession session;
    return download_from_mirrors(session, urls, target, sha256, size, progress);
}

Result<void> download_from_mirrors(DownloadSession& session, const std::vector<std::string>& urls,
                                   const fs::path& target, std::string_view sha256,
                                   std::uint64_t size, const DownloadProgress& progress) {
    Error last{ErrorKind::text, std::string(no_address_text), 0};
    const std::vector<std::string> ordered = addresses_in_order(urls);
    FetchTimings timings = fetch_timings();

    for (std::size_t index = 0; index < ordered.size(); ++index) {
        const std::string& url = ordered[index];
        bool last_address = index + 1 == ordered.size();
        bool pause_free = true;
        for (int attempts = 0; attempts < attempts_per_address;) {
            ++attempts;
            std::uint64_t start_length = existing_file_len(target);
            auto attempt =
                Attempt(session, url, target, size, progress, last_address, timings).run();

            if (attempt) {
                if (TRY(holds_listed_file(target, sha256, *attempt)))
                    return {};
                TRY_VOID(remove_file(target));
                last = Error{ErrorKind::text, std::string(bad_download_text), 0};
                // A resumed file may have held bad bytes from before; one from nothing is the
                // server's own.
                if (start_length != 0)
                    continue;
                break;
            }

            last = std::move(attempt.error());
            if (is_system_failure(last))
                return tl::unexpected(last);
            if (existing_file_len(target) >= start_length + still_delivering_bytes)
                continue;
            if (last.kind == ErrorKind::connection && pause_free) {
                pause_free = false;
                std::this_thread::sleep_for(timings.retry_pause);
                continue;
            }
            if (last.kind != ErrorKind::wrong_file && last.kind != ErrorKind::http_status)
                mark_bad_host(url);
            break;
        }
    }
    return tl::unexpected(last);
}

bool url_host_in_set_last_is_less(const std::set<std::string>& hosts, std::string_view a,
                                  std::string_view b) {
    return !hosts.contains(url_host(a)) && hosts.contains(url_host(b));
}

} // namespace tolvek
