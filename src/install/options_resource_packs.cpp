#include "install/options_resource_packs.h"

#include <algorithm>
#include <iterator>

#include <simdjson.h>

#include "files/file_io.h"
#include "home/home.h"
#include "install/java_runtime.h"
#include "install/resource_packs.h"
#include "install/text_lines.h"
#include "platform/platform.h"

namespace tolvek {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view k_line_prefix = "resourcePacks:";

// The file's text; "lang:ru_RU\n" for a missing file; nothing when it cannot be used.
std::optional<std::string> read_options_text(const fs::path& path) {
    auto bytes = platform::read_file(path, k_max_options_file_bytes);
    if (!bytes) {
        if (bytes.error().kind == ErrorKind::not_found)
            return std::string("lang:ru_RU\n");
        return std::nullopt;
    }
    if (!simdjson::validate_utf8(bytes->data(), bytes->size()))
        return std::nullopt;
    return std::move(*bytes);
}

// The packs of packs_in_line_path; nothing when it is missing or does not read as a list of texts.
std::optional<std::set<std::string>> load_packs_in_line(const fs::path& home) {
    auto text = platform::read_file(packs_in_line_path(home), k_max_options_file_bytes);
    if (!text)
        return std::nullopt;
    auto packs = parse_resource_packs_value(*text);
    if (!packs)
        return std::nullopt;
    return std::set<std::string>(std::make_move_iterator(packs->begin()),
                                 std::make_move_iterator(packs->end()));
}

bool update_line(const fs::path& home, const Manifest& manifest,
                 const std::set<std::string>& before, const State& state) {
    const auto order = pack_order(manifest);
    const auto now = managed_resource_packs(state);
    std::vector<std::string> added;
    std::vector<std::string> removed;
    std::set_difference(now.begin(), now.end(), before.begin(), before.end(),
                        std::back_inserter(added));
    std::set_difference(before.begin(), before.end(), now.begin(), now.end(),
                        std::back_inserter(removed));
    if (added.empty() && removed.empty())
        return true;
    if (java_in_use(home))
        return false;

    const auto path = minecraft_dir(home) / "options.txt";
    const auto text = read_options_text(path);
    if (!text)
        return false;
    auto lines = split_lines(*text);
    auto line = std::find_if(lines.begin(), lines.end(),
                             [](const std::string& l) { return l.starts_with(k_line_prefix); });
    if (line == lines.end()) {
        lines.push_back(std::string(k_line_prefix) + "[]");
        line = std::prev(lines.end());
    }
    // A value the launcher cannot read is the player's; it is never overwritten.
    const auto parsed = parse_resource_packs_value(
        std::string_view(*line).substr(k_line_prefix.size()));
    if (!parsed)
        return false;

    std::vector<std::string> packs = *parsed;
    std::erase_if(packs, [&removed](const std::string& pack) {
        return std::binary_search(removed.begin(), removed.end(), pack);
    });
    for (const auto& name : added) {
        if (std::find(packs.begin(), packs.end(), name) == packs.end())
            place_resource_pack(packs, name, order);
    }
    if (packs == *parsed)
        return true;

    // A player who made the file read-only keeps it as it is; a rename would replace it anyway.
    if (platform::is_read_only_file(path))
        return false;
    *line = std::string(k_line_prefix) + format_resource_packs_value(packs);
    const auto tmp = fs::path(path).replace_extension("txt.tmp");
    if (!platform::write_file_synced(tmp, join_lines(lines)))
        return false;
    std::error_code ec;
    fs::rename(tmp, path, ec);
    if (ec)
        return false;
    (void)platform::sync_folder(path.parent_path());
    return true;
}

} // namespace

Result<void> keep_packs_in_line(const fs::path& home, const std::set<std::string>& packs) {
    const fs::path path = packs_in_line_path(home);
    if (path_exists(path))
        return {};
    const std::vector<std::string> list(packs.begin(), packs.end());
    const fs::path tmp = fs::path(path).replace_extension("json.tmp");
    TRY_VOID(platform::write_file_synced(tmp, format_resource_packs_value(list)));
    TRY_VOID(platform::rename_file(tmp, path));
    (void)platform::sync_folder(home);
    return {};
}

bool update_options_resource_packs(const fs::path& home, const Manifest& manifest,
                                   const std::set<std::string>& before, const State& state) {
    const auto kept = load_packs_in_line(home);
    if (!update_line(home, manifest, kept ? *kept : before, state))
        return false;
    // Put away only after options.txt: a job killed in between makes the same change again,
    // which finds the line as it wants it.
    if (kept || path_exists(packs_in_line_path(home))) {
        std::error_code ec;
        fs::remove(packs_in_line_path(home), ec);
    }
    return true;
}

} // namespace tolvek
