#include "files/file_io.h"

#include "platform/os_error.h"

namespace tolvek {

namespace fs = std::filesystem;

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

void remove_quietly(const fs::path& path) {
    std::error_code ec;
    fs::remove_all(path, ec);
}

bool path_exists(const std::filesystem::path& path) {
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    return !ec && status.type() != std::filesystem::file_type::not_found;
}

} // namespace tolvek
