/*
 * Turns the path texts of a file list into comparison keys and into checked relative paths, and
 * checks a file's download sources. Both path routes start with normalise_list_path(), so a
 * backslash counts as a separator in either. validate_list_path() then walks the components and
 * rebuilds the path from those that pass, using the strict UTF-8 decoder below for the device name
 * and character checks. No state is kept between calls.
 */
#include "home/list_path.h"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/stringpiece.h>
#include <unicode/uchar.h>

#include <cstdint>
#include <limits>

#include "core/ascii.h"

namespace tolvek {

namespace {

// Compared byte for byte by is_allowed_first_folder(), so "Mods/a.jar" is refused though its key
// equals that of "mods/a.jar".
constexpr std::string_view k_allowed_first_folders[] = {
    "mods", "config", "resourcepacks", "shaderpacks", "scripts", "tolvek",
};

// Lies above U+10FFFF, so no decoded character can equal it.
constexpr char32_t k_ill_formed = 0xFFFFFFFF;

bool is_ascii(std::string_view text) {
    unsigned char any = 0;
    for (unsigned char c : text)
        any |= c;
    return any < 0x80;
}

bool is_ascii_letter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The code point at text[at], advancing `at`; k_ill_formed for anything but well-formed UTF-8
// (overlong forms, surrogates and values above U+10FFFF included).
char32_t next_code_point(std::string_view text, std::size_t& at) {
    // `at` must lie inside the text. Every way out moves it on by at least one byte, which is what
    // ends the callers' loops.
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = byte(at);
    if (lead < 0x80) {
        ++at;
        return lead;
    }
    std::size_t length = 0;
    char32_t value = 0;
    char32_t smallest = 0;
    // 0xC0 and 0xC1 could only begin overlong forms of ASCII, so two-byte leads start at 0xC2. For
    // "Å", bytes C3 85, the lead gives 3 and the next byte makes it (3 << 6) | 5 = 0xC5.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1FU;
        smallest = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0FU;
        smallest = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07U;
        smallest = 0x10000;
    } else {
        ++at;
        return k_ill_formed;
    }
    if (text.size() - at < length) {
        at = text.size();
        return k_ill_formed;
    }
    for (std::size_t i = 1; i < length; ++i) {
        unsigned char next = byte(at + i);
        if ((next & 0xC0U) != 0x80) {
            // Stops on the byte that broke the sequence, so the next call reads it as a lead of
            // its own.
            at += i;
            return k_ill_formed;
        }
        value = (value << 6) | (next & 0x3FU);
    }
    at += length;
    // The lead alone does not rule these out: E0 80 80 decodes to 0, below 0x800, and ED A0 80 to
    // the surrogate U+D800.
    if (value < smallest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return k_ill_formed;
    return value;
}

std::size_t count_code_points(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t at = 0; at < text.size();) {
        next_code_point(text, at);
        ++count;
    }
    return count;
}

// The stem (text before the first ".") with Unicode white space removed from both ends, upper-cased
// by the full default mapping, is one of Windows' reserved device names.
bool names_device(std::string_view component) {
    // Only the text before the first dot counts, so "nul.tar.gz" is tested as "nul".
    std::string_view stem = component.substr(0, component.find('.'));

    // One pass finds the trimmed stem and stops as soon as it is known to be longer than any device
    // name: upper-casing in the root locale never makes a text shorter.
    std::size_t begin = std::string_view::npos;
    std::size_t end = 0;
    std::size_t since_begin = 0;
    std::size_t length = 0;
    for (std::size_t at = 0; at < stem.size();) {
        std::size_t start = at;
        char32_t c = next_code_point(stem, at);
        if (c == k_ill_formed)
            return false; // refused as a forbidden character instead
        bool white = u_isUWhiteSpace(static_cast<UChar32>(c));
        if (begin == std::string_view::npos) {
            if (white)
                continue;
            begin = start;
        }
        ++since_begin;
        // White space moves `end` and `length` only once something else follows it, so "con  "
        // stays at length 3 and is trimmed to "con", while the gap in "a b" is counted.
        if (!white) {
            end = at;
            length = since_begin;
            if (length > 4)
                return false;
        }
    }
    // The stem is empty or all white space, so there is no name to compare.
    if (begin == std::string_view::npos)
        return false;

    std::string_view trimmed = stem.substr(begin, end - begin);
    std::string upper;
    if (is_ascii(trimmed)) {
        upper = ascii_upper(trimmed);
    } else {
        icu::StringByteSink<std::string> sink(&upper);
        UErrorCode status = U_ZERO_ERROR;
        // The empty locale is the root one, which keeps the result independent of the machine's
        // language. At most four code points are left here, so the size fits ICU's 32-bit length.
        icu::CaseMap::utf8ToUpper(
            "", 0, icu::StringPiece(trimmed.data(), static_cast<int32_t>(trimmed.size())), sink,
            nullptr, status);
        if (U_FAILURE(status))
            return false;
    }
    if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL")
        return true;
    // Counted in code points, not bytes: "COM¹" takes five bytes but is four characters long.
    return (upper.starts_with("COM") || upper.starts_with("LPT")) && count_code_points(upper) == 4;
}

// Slashes and backslashes need no case here: by now both have served as separators and are in no
// component.
bool is_forbidden_ascii(unsigned char c) {
    switch (c) {
    case '<':
    case '>':
    case ':':
    case '"':
    case '|':
    case '?':
    case '*':
    case 0x7F:
        return true;
    default:
        return c < 0x20;
    }
}

// A control character (U+0000–U+001F, U+007F–U+009F), one of < > : " | ? *, or text that is not
// UTF-8. Decoded by code point: the byte 0x85 inside "Å" is no U+0085.
bool has_forbidden_character(std::string_view component) {
    for (std::size_t at = 0; at < component.size();) {
        auto byte = static_cast<unsigned char>(component[at]);
        if (byte < 0x80) {
            if (is_forbidden_ascii(byte))
                return true;
            ++at;
            continue;
        }
        // ASCII was dealt with above, so the second test catches just U+0080 to U+009F.
        char32_t c = next_code_point(component, at);
        if (c == k_ill_formed || c <= 0x9F)
            return true;
    }
    return false;
}

// The component must not be empty, since back() needs a last character; validate_list_path() skips
// empty ones before calling this.
bool is_legal_windows_name(std::string_view component) {
    if (names_device(component))
        return false;
    char last = component.back();
    if (last == ' ' || last == '.')
        return false;
    return !has_forbidden_character(component);
}

bool is_allowed_first_folder(std::string_view component) {
    for (std::string_view folder : k_allowed_first_folders) {
        if (component == folder)
            return true;
    }
    return false;
}

bool is_sha256_text(std::string_view text) {
    if (text.size() != 64)
        return false;
    for (char c : text) {
        bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex)
            return false;
    }
    return true;
}

} // namespace

std::string normalise_list_path(std::string_view path) {
    std::string out(path);
    for (char& c : out) {
        if (c == '\\')
            c = '/';
    }
    std::size_t start = 0;
    // Each step has just matched two characters, so `start` never passes the end, where compare()
    // would throw.
    while (out.compare(start, 2, "./") == 0)
        start += 2;
    out.erase(0, start);
    return out;
}

std::string list_path_key(std::string_view path) {
    std::string normal = normalise_list_path(path);
    // For ASCII the simple lower-casing gives the same key as ICU. Text too long for ICU's 32-bit
    // length takes this way too, folding only its ASCII letters.
    if (is_ascii(normal) ||
        normal.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max())) {
        ascii_lower_in_place(normal);
        return normal;
    }
    // The whole text at once: a capital sigma's final form depends on the letters around it.
    std::string lower;
    lower.reserve(normal.size());
    icu::StringByteSink<std::string> sink(&lower);
    UErrorCode status = U_ZERO_ERROR;
    icu::CaseMap::utf8ToLower("", 0,
                              icu::StringPiece(normal.data(), static_cast<int32_t>(normal.size())),
                              sink, nullptr, status);
    // `lower` may hold part of the result after a failure, so the key is made afresh from the
    // normalised path.
    if (U_FAILURE(status)) {
        ascii_lower_in_place(normal);
        return normal;
    }
    return lower;
}

Result<std::filesystem::path> validate_list_path(std::string_view path) {
    std::string normal = normalise_list_path(path);
    auto invalid = [&] { return fail("Недопустимый путь в списке файлов: " + normal); };

    std::string_view text = normal;
    // A root, a network share ("//server/share") and the device namespaces all begin with a
    // separator; a drive is a letter and a colon.
    if (text.starts_with('/'))
        return invalid();
    if (text.size() >= 2 && is_ascii_letter(text[0]) && text[1] == ':')
        return invalid();

    std::string joined;
    joined.reserve(text.size());
    // Counts the components kept so far: 0 means the next one must be an allowed first folder.
    std::size_t plain = 0;
    // `at` may equal the size, which gives one last empty component after a trailing slash; past
    // the final component it becomes size + 1 and the loop ends.
    for (std::size_t at = 0; at <= text.size();) {
        std::size_t slash = text.find('/', at);
        if (slash == std::string_view::npos)
            slash = text.size();
        std::string_view component = text.substr(at, slash - at);
        bool first_in_text = at == 0;
        at = slash + 1;
        // Doubled separators collapse: "mods//a.jar" becomes "mods/a.jar".
        if (component.empty())
            continue;
        // Leading "./" is gone already, so a first "." means the whole text is ".". Further in it
        // is dropped: "mods/./a.jar" becomes "mods/a.jar".
        if (component == ".") {
            if (first_in_text)
                return invalid();
            continue;
        }
        // Refused rather than resolved, wherever it stands, so the joined path cannot climb out of
        // its first folder.
        if (component == "..")
            return invalid();
        if (plain == 0 && !is_allowed_first_folder(component))
            return invalid();
        if (!is_legal_windows_name(component))
            return invalid();
        if (plain > 0)
            joined.push_back('/');
        joined.append(component);
        ++plain;
    }
    // A bare folder name is no file.
    if (plain < 2)
        return invalid();

    // The list is UTF-8 on every platform; the path takes it as such and uses the native separator.
    std::filesystem::path relative(std::u8string(joined.begin(), joined.end()));
    relative.make_preferred();
    return relative;
}

Result<void> validate_source(const FileSource& source) {
    const char* bad_checksum = "в списке файлов неверная контрольная сумма";
    if (!is_sha256_text(source.sha256))
        return fail(bad_checksum);
    for (const Part& part : source.parts) {
        if (!is_sha256_text(part.sha256))
            return fail(bad_checksum);
    }
    // Parts are enough by themselves, as each must carry its own addresses; without parts, either
    // `url` or `urls` will do.
    if (source.url.empty() && source.urls.empty() && source.parts.empty())
        return fail("в списке файлов нет адреса для скачивания");
    if (source.parts.empty())
        return {};

    std::uint64_t total = 0;
    bool overflow = false;
    bool part_wrong = false;
    for (const Part& part : source.parts) {
        // Without the overflow flag, huge part sizes could wrap round to a total that equals
        // source.size. Once it is set, nothing more is added.
        overflow = overflow || __builtin_add_overflow(total, part.size, &total);
        part_wrong = part_wrong || part.size == 0 || part.urls.empty();
    }
    if (overflow || part_wrong || total != source.size)
        return fail("в списке файлов неверно указаны части");
    return {};
}

std::vector<std::string> source_url_list(const FileSource& source) {
    std::vector<std::string> urls;
    urls.reserve(source.urls.size() + 1);
    bool listed = false;
    // With `url` A and `urls` B, A the result is B, A; with `url` C it is C, B, A. Repeats within
    // `urls` are kept, and a source that has only parts gives an empty list.
    for (const std::string& url : source.urls)
        listed = listed || url == source.url;
    if (!source.url.empty() && !listed)
        urls.push_back(source.url);
    urls.insert(urls.end(), source.urls.begin(), source.urls.end());
    return urls;
}

} // namespace tolvek
