#include "files/file_io.h"

#include <cerrno>

#include "platform/platform.h"

namespace tolvek {

namespace fs = std::filesystem;

Result<void> remove_file(const fs::path& path) {
    std::error_code ec;
    // A file that is already missing sets no error, so removing it succeeds.
    fs::remove(path, ec);
    if (ec)
        return tl::unexpected(system_error(ec));
    return {};
}

Result<void> cut_file(const fs::path& path, std::uint64_t length) {
    std::error_code ec;
    fs::resize_file(path, length, ec);
    if (ec)
        return tl::unexpected(system_error(ec));
    return {};
}

void remove_quietly(const fs::path& path) {
    std::error_code ec;
    fs::remove_all(path, ec);
}

bool path_exists(const std::filesystem::path& path) {
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    return !ec && status.type() != std::filesystem::file_type::not_found;
}

Result<void> move_path(const fs::path& from, const fs::path& to) {
    auto renamed = rename_file(from, to);
    if (renamed || renamed.error().kind != ErrorKind::system || renamed.error().code != EXDEV)
        return renamed;
    fs::path copy = to;
    copy += std::string(move_copy_suffix);
    std::error_code ec;
    fs::remove(copy, ec);
    const auto status = fs::symlink_status(from, ec);
    if (ec)
        return tl::unexpected(system_error(ec));
    if (fs::is_symlink(status)) {
        fs::copy_symlink(from, copy, ec);
    } else if (fs::is_regular_file(status)) {
        fs::copy_file(from, copy, fs::copy_options::overwrite_existing, ec);
        if (!ec) {
            if (auto flushed = platform::sync_file(copy); !flushed) {
                fs::remove(copy, ec);
                return flushed;
            }
        }
    } else {
        return renamed;
    }
    if (ec) {
        Error error = system_error(ec);
        fs::remove(copy, ec);
        return tl::unexpected(std::move(error));
    }
    if (auto placed = platform::rename_file(copy, to); !placed) {
        fs::remove(copy, ec);
        return placed;
    }
    (void)platform::sync_folder(to.parent_path());
    return remove_file(from);
}

bool path_present(const std::filesystem::path& path) {
    std::error_code ec;
    const auto status = std::filesystem::symlink_status(path, ec);
    return !ec && status.type() != std::filesystem::file_type::not_found;
}

} // namespace tolvek
