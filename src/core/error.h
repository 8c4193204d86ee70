#pragma once

#include <string>
#include <utility>

#include <tl/expected.hpp>

namespace tolvek {

// What went wrong, in the terms callers decide by: retry, show, stop.
enum class ErrorKind {
    // The HTTP server answered with a status the caller rejected; `code` holds it.
    http_status,
    // The HTTP client gave up waiting: connect, response head or next body bytes.
    timeout,
    // Any other transfer failure: no connection, name resolution, TLS, a broken-off body.
    connection,
    // The answer was larger than the caller takes, as its length stated or as it arrived. Only
    // the list fetch sets such a limit.
    too_large,
    // A gzip answer that decodes to more than the caller takes (a gzip bomb).
    decoded_too_large,
    // The disk, or the user's share of it, is full; `code` holds the system's error code.
    disk_full,
    // The system refused the file: access denied, or the file is in use by a running program;
    // `code` holds the system's error code.
    access_denied,
    // No such file or folder; `code` holds the system's error code.
    not_found,
    // Any other file-system or operating-system failure; `code` holds the system's error code
    // (0 when the program made it).
    system,
    // The JSON reader refused a document or a value.
    json,
    // The server holds a file of another size than listed.
    wrong_file,
    // The program's own failure text.
    text,
};

struct Error {
    ErrorKind kind = ErrorKind::text;
    // For `text` the player's words; otherwise a description for the failure mapping.
    std::string text;
    // HTTP status for `http_status`, the system's error code for a system failure, 0 otherwise.
    int code = 0;
    // What the failing step was doing, in the player's words, put before the player's text of the
    // failure wherever it is shown ("GTNH: " for a download); empty for most failures.
    std::string context = {};

    bool operator==(const Error&) const = default;
};

template <class T>
using Result = tl::expected<T, Error>;

// Whether the failure is one of the file system or the operating system (the four kinds the
// platform gives an error code).
inline bool is_system_failure(const Error& error) {
    return error.kind == ErrorKind::disk_full || error.kind == ErrorKind::access_denied ||
           error.kind == ErrorKind::not_found || error.kind == ErrorKind::system;
}

// Error constructors. Each returns the unexpected value ready to `return`.
inline tl::unexpected<Error> fail(std::string text) {
    return tl::unexpected(Error{ErrorKind::text, std::move(text), 0});
}
inline tl::unexpected<Error> fail(ErrorKind kind, std::string text, int code = 0) {
    return tl::unexpected(Error{kind, std::move(text), code});
}

// The failure with `words` put before its context: it keeps its kind, and is shown as `words`,
// then any context it had, then its player's text.
inline Error in_context(std::string words, Error error) {
    error.context = std::move(words) + error.context;
    return error;
}

} // namespace tolvek

// Early return of the error of an expression whose value is a Result.
#define TRY(expr)                                                                                  \
    __extension__({                                                                                \
        auto&& tolvek_try_result_ = (expr);                                                        \
        if (!tolvek_try_result_)                                                                   \
            return ::tl::unexpected(std::move(tolvek_try_result_).error());                        \
        std::move(tolvek_try_result_).value();                                                     \
    })

// The same for a Result<void>.
#define TRY_VOID(expr)                                                                             \
    do {                                                                                           \
        auto&& tolvek_try_result_ = (expr);                                                        \
        if (!tolvek_try_result_)                                                                   \
            return ::tl::unexpected(std::move(tolvek_try_result_).error());                        \
    } while (0)
