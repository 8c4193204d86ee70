#include "files/file_io.h"

#include <cerrno>

#include "platform/platform.h"

namespace tolvek {

namespace fs = std::filesystem;

Error last_file_error() {
    int code = errno;
    return system_error(code != 0 ? code : EIO);
}

Result<FileHandle> open_file(const fs::path& path, const char* mode) {
    errno = 0;
    FileHandle file(std::fopen(path.c_str(), mode));
    if (!file)
        return tl::unexpected(last_file_error());
    std::setvbuf(file.get(), nullptr, _IONBF, 0);
    return file;
}

Result<void> write_all(std::FILE* file, std::string_view bytes) {
    errno = 0;
    if (std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size())
        return tl::unexpected(last_file_error());
    return {};
}

Result<void> close_file(FileHandle& file) {
    errno = 0;
    int result = std::fclose(file.release());
    if (result != 0)
        return tl::unexpected(last_file_error());
    return {};
}

Result<void> remove_file(const fs::path& path) {
    std::error_code ec;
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

Result<void> rename_file(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::rename(from, to, ec);
    if (ec)
        return tl::unexpected(system_error(ec));
    return {};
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
