#include "files/json_file.h"

#include "platform/platform.h"

namespace tolvek {

Result<std::string> read_file_text(const std::filesystem::path& path) {
    return platform::read_file(path, max_json_file_bytes, json::reused_text());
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

namespace {

// Makes the old target the backup without a moment where the backup is empty or cut off: it
// gets its complete text under a temporary name first, then that name replaces the backup. A
// second name for the target's file copies nothing; the target itself is only ever replaced by a
// rename, so the file under that name keeps the old text.
Result<void> keep_backup(const std::filesystem::path& target, std::string_view old_text) {
    const auto bak = json_bak_path(target);
    const auto bak_tmp = std::filesystem::path(bak) += ".tmp";
    std::error_code ec;
    // Left by a write that was cut off.
    std::filesystem::remove(bak_tmp, ec);
    std::filesystem::create_hard_link(target, bak_tmp, ec);
    Result<void> ready = ec ? platform::write_file_synced(bak_tmp, old_text)
                            : platform::sync_file(bak_tmp);
    if (ready)
        ready = platform::rename_file(bak_tmp, bak);
    // Also after a rename that did nothing: when a write was cut off after its backup and
    // before its rename, the backup is the target's own file still, and renaming one name of a
    // file over another of the same file leaves both.
    std::filesystem::remove(bak_tmp, ec);
    return ready;
}

} // namespace

Result<void> safe_json_write(const std::filesystem::path& target, std::string_view text) {
    std::error_code ec;
    const auto folder = target.parent_path();
    if (!folder.empty()) {
        std::filesystem::create_directories(folder, ec);
        if (ec)
            return tl::unexpected(system_error(ec));
    }
    const auto tmp = json_tmp_path(target);
    auto old_text = read_file_text(target);
    if (old_text && *old_text == text) {
        // The target holds these bytes already: nothing is written, flushed, renamed or backed
        // up. What a write cut off may have left beside it goes, as a finished write removes it.
        std::filesystem::remove(tmp, ec);
        std::filesystem::remove(std::filesystem::path(json_bak_path(target)) += ".tmp", ec);
        json::give_back_text(std::move(*old_text));
        return {};
    }
    TRY_VOID(platform::write_file_synced(tmp, text));
    // Keep the previous text only when it is JSON, so a damaged file never replaces a good backup.
    if (old_text && json::Document::parse(*old_text))
        (void)keep_backup(target, *old_text);
    TRY_VOID(platform::rename_file(tmp, target));
    // The rename is done; a folder that cannot be flushed does not undo it.
    (void)platform::sync_folder(folder);
    return {};
}

} // namespace tolvek
