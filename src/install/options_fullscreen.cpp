#include "install/options_fullscreen.h"

#include <simdjson.h>

#include "files/file_io.h"
#include "install/options_resource_packs.h"
#include "install/text_lines.h"
#include "platform/platform.h"

namespace tolvek {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view k_fullscreen_prefix = "fullscreen:";

} // namespace

std::string fullscreen_line(Fullscreen fullscreen) {
    return std::string(k_fullscreen_prefix) + (fullscreen == Fullscreen::on ? "true" : "false");
}

std::string with_fullscreen_line(std::string_view text, Fullscreen fullscreen) {
    std::vector<std::string> lines = split_lines(text);
    // Case-sensitive and at the very start: " fullscreen:" and "Fullscreen:" are other lines.
    std::erase_if(lines,
                  [](const std::string& line) { return line.starts_with(k_fullscreen_prefix); });
    lines.push_back(fullscreen_line(fullscreen));
    return join_lines(lines);
}

Result<void> write_fullscreen_line(const fs::path& minecraft_dir, Fullscreen fullscreen) {
    const fs::path path = minecraft_dir / "options.txt";
    Result<std::string> bytes = platform::read_file(path, k_max_options_file_bytes);
    if (!bytes) {
        if (bytes.error().kind == ErrorKind::not_found)
            return platform::write_file_synced(path,
                                               "lang:ru_RU\n" + fullscreen_line(fullscreen) + "\n");
        return tl::unexpected(std::move(bytes).error());
    }
    // A file that is not UTF-8 text is the player's own business: it stays as it is.
    if (!simdjson::validate_utf8(bytes->data(), bytes->size()))
        return fail("options.txt is not UTF-8 text");
    // A player who made the file read-only keeps it so; the rename would replace it all the same.
    if (platform::is_read_only_file(path))
        return fail("options.txt is read-only");
    const fs::path tmp = fs::path(path).replace_extension("txt.tmp");
    TRY_VOID(platform::write_file_synced(tmp, with_fullscreen_line(*bytes, fullscreen)));
    TRY_VOID(rename_file(tmp, path));
    (void)platform::sync_folder(minecraft_dir);
    return {};
}

} // namespace tolvek
