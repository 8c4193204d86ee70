/*
 * Keeps one process-wide set of host keys behind a mutex. Marking and lookup both derive the key
 * through url_host, so addresses differing only in path or letter case share an entry. Readers go
 * through with_bad_hosts, which holds the lock while the callback runs; calling back into the set
 * from there would lock the same mutex twice.
 */
#include "net/bad_hosts.h"

#include <mutex>
#include <optional>

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace tolvek {

namespace {

struct BadHosts {
    std::mutex mutex;
    // Absent until the first mark; absent and empty mean the same to readers.
    std::optional<std::set<std::string>> hosts;
};

BadHosts& bad_hosts() {
    static BadHosts instance;
    return instance;
}

std::string lower_case(std::string_view text) {
    auto unicode = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    unicode.toLower(icu::Locale::getRoot());
    std::string out;
    unicode.toUTF8String(out);
    return out;
}

} // namespace

std::string url_host(std::string_view url) {
    // The third piece lies between the second and the third "/" (or runs to the end).
    std::size_t first = url.find('/');
    std::size_t second = first == std::string_view::npos ? first : url.find('/', first + 1);
    if (second == std::string_view::npos)
        return lower_case(url);
    std::size_t third = url.find('/', second + 1);
    std::string_view piece = third == std::string_view::npos
                                 ? url.substr(second + 1)
                                 : url.substr(second + 1, third - second - 1);
    return lower_case(piece);
}

void mark_bad_host(std::string_view url) {
    // The key is built before locking, which keeps the lock short.
    std::string key = url_host(url);
    auto& b = bad_hosts();
    std::lock_guard lock(b.mutex);
    if (!b.hosts)
        b.hosts.emplace();
    b.hosts->insert(std::move(key));
}

void clear_bad_hosts() {
    auto& b = bad_hosts();
    std::lock_guard lock(b.mutex);
    b.hosts.reset();
}

void with_bad_hosts(const std::function<void(const std::set<std::string>& hosts)>& look) {
    static const std::set<std::string> none;
    auto& b = bad_hosts();
    std::lock_guard lock(b.mutex);
    look(b.hosts ? *b.hosts : none);
}

bool is_bad_host(std::string_view url) {
    std::string key = url_host(url);
    bool found = false;
    with_bad_hosts([&](const std::set<std::string>& hosts) { found = hosts.contains(key); });
    return found;
}

} // namespace tolvek
