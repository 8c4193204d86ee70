/*
 * Builds the ordered list of addresses to ask for a manifest. A readable TOLVEK_MANIFEST replaces
 * the whole list; otherwise the cached manifest's addresses come first and the built-in ones
 * follow.
 */
#include "install/manifest_urls.h"

#include <algorithm>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "build_config.h"
#include "install/manifest.h"
#include "platform/platform.h"

namespace tolvek {

std::optional<std::vector<std::string>> split_unicode_white_space(std::string_view text) {
    std::vector<std::string> words;
    std::string word;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t at = 0;
    while (at < length) {
        // U8_NEXT moves `at` past the whole character, so its first byte is remembered to copy all
        // its bytes.
        std::int32_t start = at;
        UChar32 c = 0;
        U8_NEXT(bytes, at, length, c);
        // A negative value marks ill-formed UTF-8, which rejects the whole text, words already
        // found included.
        if (c < 0)
            return std::nullopt;
        if (u_isUWhiteSpace(c)) {
            if (!word.empty())
                words.push_back(std::move(word));
            word.clear();
        } else {
            word.append(text.substr(start, at - start));
        }
    }
    if (!word.empty())
        words.push_back(std::move(word));
    return words;
}

std::vector<std::string> manifest_url_list(const std::filesystem::path& home) {
    if (auto value = platform::env("TOLVEK_MANIFEST")) {
        if (auto urls = split_unicode_white_space(*value))
            return *urls;
    }
    std::vector<std::string> urls;
    if (auto cached = load_cached_manifest(home))
        urls = cached->manifest_urls;
    for (auto& address : split_unicode_white_space(build::default_manifest_urls).value_or(std::vector<std::string>{})) {
        // Cached a, b with built-in b, c gives a, b, c.
        if (std::find(urls.begin(), urls.end(), address) == urls.end())
            urls.push_back(std::move(address));
    }
    return urls;
}

} // namespace tolvek
