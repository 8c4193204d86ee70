#pragma once

#include <string>
#include <system_error>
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
    // A file-system or operating-system failure; `code` holds errno (0 when the program made it).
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
    // HTTP status for `http_status`, errno for `system`, 0 otherwise.
    int code = 0;

    bool operator==(const Error&) const = default;
};

template <class T>
using Result = tl::expected<T, Error>;

// Error constructors. Each returns the unexpected value ready to `return`.
inline tl::unexpected<Error> fail(std::string text) {
    return tl::unexpected(Error{ErrorKind::text, std::move(text), 0});
}
inline tl::unexpected<Error> fail(ErrorKind kind, std::string text, int code = 0) {
    return tl::unexpected(Error{kind, std::move(text), code});
}

// An operating-system failure with the system's own description: "… (os error N)".
Error system_error(int errno_code);
// The same, from a std::error_code of the standard library (its value is an errno).
Error system_error(const std::error_code& ec);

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
