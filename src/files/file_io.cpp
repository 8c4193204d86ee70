#include "files/file_io.h"

#include <cerrno>

#include "platform/os_error.h"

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

} // namespace tolvek
