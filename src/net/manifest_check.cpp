/*
 * Screens a fetched manifest as a whole and stops at the first entry, source or address that
 * fails. One set of path keys runs through the core files and the add-ons' files, so a clash
 * between two lists is caught as well as one within a list.
 */
#include "net/manifest_check.h"

#include <unordered_set>

#include "home/list_path.h"

namespace tolvek {

namespace {

Result<void> check_entry(const FileEntry& entry, std::unordered_set<std::string>& keys) {
    TRY(validate_list_path(entry.path));
    TRY_VOID(validate_source(entry.source));
    // insert() reports false in `second` when the key is already held. Keys are compared, not raw
    // paths, so differently written paths that list_path_key maps to one key count as duplicates.
    if (!keys.insert(list_path_key(entry.path)).second)
        return fail("в списке файлов два раза указан " + entry.path);
    return {};
}

// Pictures and pages are shown by the page and opened by the system: nothing but plain https.
bool is_plain_https(std::string_view address) {
    return address.size() >= 8 && address.starts_with("https://") &&
           address.find_first_of("\" \\") == std::string_view::npos;
}

Result<void> check_address(const Addon& addon, const std::string& address) {
    if (address.empty() || is_plain_https(address))
        return {};
    return fail(addon.name + ": нужен адрес https, а указан " + address);
}

} // namespace

Result<void> check_manifest_list(const Manifest& manifest) {
    std::unordered_set<std::string> keys;
    for (const auto& entry : manifest.files)
        TRY_VOID(check_entry(entry, keys));
    for (const auto& addon : manifest.addons)
        for (const auto& entry : addon.files)
            TRY_VOID(check_entry(entry, keys));
    for (const Download* download : {&manifest.prism, &manifest.java, &manifest.base})
        TRY_VOID(validate_source(download->source));
    for (const auto& addon : manifest.addons) {
        for (const auto& image : addon.images)
            TRY_VOID(check_address(addon, image));
        TRY_VOID(check_address(addon, addon.page));
        TRY_VOID(check_address(addon, addon.icon));
    }
    return {};
}

} // namespace tolvek
