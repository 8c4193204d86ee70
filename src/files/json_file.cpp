#include "files/json_file.h"

#include "platform/platform.h"

namespace tolvek {

Result<std::string> read_file_text(const std::filesystem::path& path) {
    return platform::read_file(path);
}

std::optional<json::Document> read_json_value(const std::filesystem::path& path) {
    auto text = read_file_text(path);
    if (!text)
        return std::nullopt;
    auto doc = json::Document::parse(*text);
    if (!doc)
        return std::nullopt;
    return std::move(*doc);
}

std::filesystem::path json_tmp_path(const std::filesystem::path& target) {
    return std::filesystem::path(target).replace_extension("json.tmp");
}

std::filesystem::path json_bak_path(const std::filesystem::path& target) {
    return std::filesystem::path(target).replace_extension("json.bak");
}

Result<void> safe_json_write(const std::filesystem::path& target, std::string_view text) {
    std::error_code ec;
    const auto folder = target.parent_path();
    if (!folder.empty()) {
        std::filesystem::create_directories(folder, ec);
        if (ec)
            return tl::unexpected(system_error(ec));
    }
    const auto tmp = json_tmp_path(target);
    TRY_VOID(platform::write_file_synced(tmp, text));
    // Keep the previous text only when it is JSON, so a damaged file never replaces a good backup.
    if (read_json_value(target)) {
        std::filesystem::copy_file(target, json_bak_path(target),
                                   std::filesystem::copy_options::overwrite_existing, ec);
    }
    std::filesystem::rename(tmp, target, ec);
    if (ec)
        return tl::unexpected(system_error(ec));
    // The rename is done; a folder that cannot be flushed does not undo it.
    (void)platform::sync_folder(folder);
    return {};
}

} // namespace tolvek
