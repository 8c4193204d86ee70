/*
 * Builds the ordered list of addresses to ask for the manifest. The environment value is tried
 * first, and only without a usable one are the cached and built-in addresses merged, so the cache
 * file is not read needlessly.
 */
#include "home/manifest_urls.h"

#include <algorithm>

#include <unicode/uchar.h>

#include "build_config.h"
#include "core/utf8.h"
#include "home/manifest.h"
#include "platform/platform.h"

namespace tolvek {

std::optional<std::vector<std::string>> split_unicode_white_space(std::string_view text) {
    std::vector<std::string> words;
    std::string word;
    bool valid_text = each_code_point(text, [&](char32_t c, std::string_view bytes, bool valid) {
        if (!valid)
            return false;
        if (u_isUWhiteSpace(static_cast<UChar32>(c))) {
            if (!word.empty())
                words.push_back(std::move(word));
            // A moved-from string has an unspecified value, so it is emptied before the next word
            // starts.
            word.clear();
        } else {
            word.append(bytes);
        }
        return true;
    });
    if (!valid_text)
        return std::nullopt;
    // A last word with no white space after it is still pending here.
    if (!word.empty())
        words.push_back(std::move(word));
    return words;
}

namespace {

std::vector<std::string> list_urls(const std::optional<Manifest>& cached) {
    std::vector<std::string> urls;
    if (cached)
        urls = cached->manifest_urls;
    for (auto& address : split_unicode_white_space(build::default_manifest_urls)
                             .value_or(std::vector<std::string>{})) {
        // Compares with addresses already added too, so a default listed twice appears once.
        if (std::find(urls.begin(), urls.end(), address) == urls.end())
            urls.push_back(std::move(address));
    }
    return urls;
}

std::optional<std::vector<std::string>> env_urls() {
    if (auto value = platform::env("TOLVEK_MANIFEST"))
        return split_unicode_white_space(*value);
    return std::nullopt;
}

} // namespace

std::vector<std::string> manifest_url_list(const std::filesystem::path& home) {
    // An empty variable still yields a list, an empty one, and ends the search; invalid UTF-8
    // falls through to the cache.
    if (auto urls = env_urls())
        return std::move(*urls);
    return list_urls(load_cached_manifest(home));
}

std::vector<std::string> manifest_url_list(const std::optional<Manifest>& cached) {
    if (auto urls = env_urls())
        return std::move(*urls);
    return list_urls(cached);
}

} // namespace tolvek
