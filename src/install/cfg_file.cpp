#include "install/cfg_file.h"

#include <simdjson.h>

#include "core/utf8.h"
#include "install/text_lines.h"
#include "platform/platform.h"

namespace tolvek {

namespace fs = std::filesystem;

namespace {

std::string_view trim_blanks(std::string_view text) {
    constexpr std::string_view blanks = " \t\r\n\v\f";
    auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return {};
    auto last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

std::string cfg_line(const std::string& key, const std::string& value) {
    // Prism's INI reader splits unquoted values at these characters.
    if (value.find_first_of(",;") != std::string::npos)
        return key + "=\"" + value + "\"";
    return key + "=" + value;
}

} // namespace

// Only the last extension is swapped, so the sibling lands in the same folder, where a rename can
// replace the file in one step.
fs::path cfg_tmp_path(const fs::path& file) {
    return fs::path(file).replace_extension("cfg.tmp");
}

fs::path cfg_backup_path(const fs::path& file) {
    return fs::path(file).replace_extension("cfg.tolvek-backup");
}

std::string update_cfg_text(std::string_view text, const CfgPairs& pairs) {
    auto lines = split_lines(text);
    std::size_t header = 0;
    while (header < lines.size() && trim_blanks(lines[header]) != "[General]")
        ++header;
    if (header == lines.size()) {
        header = 0;
        lines.insert(lines.begin(), "[General]");
    }
    std::size_t end = header + 1;
    while (end < lines.size() && !(!lines[end].empty() && lines[end][0] == '['))
        ++end;
    // `end` is the index just past the section. With "[General]", "a=1", "[X]" it is 2; setting b
    // inserts at 2 and moves `end` to 3, so the next new key lands after b and still before "[X]",
    // and a later pair with the key b finds the line just added.
    for (const auto& [key, value] : pairs) {
        const std::string prefix = key + "=";
        std::size_t at = header + 1;
        while (at < end && !lines[at].starts_with(prefix))
            ++at;
        if (at < end) {
            lines[at] = cfg_line(key, value);
        } else {
            lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(end), cfg_line(key, value));
            ++end;
        }
    }
    return join_lines(lines);
}

Result<void> update_cfg_file(const fs::path& path, const CfgPairs& pairs) {
    std::string text;
    bool existed = false;
    if (auto bytes = platform::read_file(path, k_max_cfg_file_bytes)) {
        text = std::move(*bytes);
        existed = true;
    } else if (bytes.error().kind != ErrorKind::not_found) {
        return tl::unexpected(std::move(bytes).error());
    }
    bool valid = true;
    if (!simdjson::validate_utf8(text.data(), text.size())) {
        // The bytes already read, not a second read that could see another file.
        (void)platform::write_file_synced(cfg_backup_path(path), text);
        text = to_utf8_lossy(std::move(text));
        valid = false;
    }
    const std::string updated = update_cfg_text(text, pairs);

    std::error_code ec;
    const auto tmp = cfg_tmp_path(path);
    if (existed && valid && updated == text) {
        // The file says all of it already: it is left as it stands. A sibling that a write cut
        // off may have left goes, as a finished write removes it.
        fs::remove(tmp, ec);
        return {};
    }
    const auto folder = path.parent_path();
    if (!folder.empty()) {
        fs::create_directories(folder, ec);
        if (ec)
            return tl::unexpected(system_error(ec));
    }
    if (auto written = platform::write_file_synced(tmp, updated); !written) {
        // A half-written sibling only takes room, which a full disk lacks.
        fs::remove(tmp, ec);
        return written;
    }
    fs::rename(tmp, path, ec);
    if (ec)
        return tl::unexpected(system_error(ec));
    (void)platform::sync_folder(folder);
    return {};
}

} // namespace tolvek
