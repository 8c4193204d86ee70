#pragma once

// Downloading a listed file into home/tmp: reuse of earlier copies, resumption, the address order
// by failing hosts, retries, the slowness rule, and the fallback to the file's listed parts.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/progress.h"
#include "home/manifest.h"
#include "net/http_client.h"

namespace tolvek {

// The failure that the server holds a file of another size than listed.
struct WrongFile {
    static constexpr std::string_view text = "файл на сервере другого размера";
    // Kind wrong_file with the text above.
    static Error error();
};

// What a download needs to report progress.
struct DownloadProgress {
    // The caller's label; reports read "Скачиваю " followed by it.
    std::string label;
    ProgressSink sink;
    // Added to the bytes held in the target file, so that a piece reports the whole file's
    // progress.
    std::uint64_t base = 0;
    // The total to report; 0 means the total comes from the server's answer.
    std::uint64_t total = 0;
};

class BackgroundHasher;
class PieceHasher;

// What the downloads of one job share: one HTTP client, built on first use, whose connections
// stay open from one download to the next, and its hashing threads. Used by one thread at a time.
class DownloadSession {
public:
    DownloadSession();
    ~DownloadSession();
    DownloadSession(const DownloadSession&) = delete;
    DownloadSession& operator=(const DownloadSession&) = delete;

    // The session's client; a failure when it cannot be built (tried again on the next call).
    Result<const HttpClient*> client();
    // The session's hasher of files being written, started on first use; nothing when no thread
    // can be started.
    BackgroundHasher* hasher();
    // The session's hasher of pieces being written, started on first use; nothing when no
    // thread can be started.
    PieceHasher* piece_hasher();
    // The session's buffer of bytes received and not yet written to a target, empty between
    // downloads.
    std::vector<char>& write_buffer();
    // HttpClient::get() with the session's client, in one group kept for the session's requests.
    Result<HttpEnd> get(const HttpRequest& request, HttpHandlers handlers);

private:
    std::optional<HttpClient> m_client;
    std::unique_ptr<HttpGroup> m_group;
    std::unique_ptr<BackgroundHasher> m_hasher;
    std::unique_ptr<PieceHasher> m_piece_hasher;
    std::vector<char> m_write_buffer;
};

// Leaves a copy of the source whose SHA-256 equals the listed one at home/tmp/dl-{sha} (the
// checksum in lower case) and returns that path. A verified dl- file is returned at once; a
// part- file or piece- files of an earlier run are resumed; when the whole file cannot be had and
// the source has parts, they are fetched one by one and joined. Failures of checking the source,
// of creating the tmp folder, of testing or deleting an old dl- file and of the final rename are
// returned as they are; every other failure keeps its kind with `label` and ": " as its context,
// so that it reads the label, ": " and the player's text for it.
Result<std::filesystem::path> fetch_file(const std::filesystem::path& home,
                                         const FileSource& source, std::string_view label,
                                         const ProgressSink& sink);
// The same inside `session`, for a job that downloads many files.
Result<std::filesystem::path> fetch_file(DownloadSession& session,
                                         const std::filesystem::path& home,
                                         const FileSource& source, std::string_view label,
                                         const ProgressSink& sink);

// Downloads `target` from the first address that delivers it: addresses of failing hosts last,
// up to 30 attempts per address, one pause before retrying a connection failure, slow servers
// dropped unless last. `size` 0 means no size is listed. On success the target holds the file
// and its checksum equals `sha256` (ASCII case ignored). Otherwise the last failure: the first
// file-system failure on the target ends the download at once; an empty list fails with
// "нет адреса для скачивания".
Result<void> download_from_mirrors(const std::vector<std::string>& urls,
                                   const std::filesystem::path& target, std::string_view sha256,
                                   std::uint64_t size, const DownloadProgress& progress);
// The same inside `session`.
Result<void> download_from_mirrors(DownloadSession& session, const std::vector<std::string>& urls,
                                   const std::filesystem::path& target, std::string_view sha256,
                                   std::uint64_t size, const DownloadProgress& progress);

// The ordering of a download's addresses: `a` goes before `b` only when the host of `a` is not
// among the failing `hosts` and that of `b` is. Used in a stable sort, so the order is otherwise
// kept.
bool url_host_in_set_last_is_less(const std::set<std::string>& hosts, std::string_view a,
                                  std::string_view b);

} // namespace tolvek
