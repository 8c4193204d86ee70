/*
 * Walks UTF-8 text by code point with ICU's U8_NEXT and uses that walk to replace invalid
 * sequences; text that simdjson finds valid is returned as it came.
 */
#include "core/utf8.h"

#include <simdjson.h>
#include <unicode/utf8.h>

namespace tolvek {

bool each_code_point(std::string_view text,
                     const std::function<bool(char32_t, std::string_view, bool)>& visit) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t at = 0;
    while (at < length) {
        std::int32_t start = at;
        UChar32 c = 0;
        U8_NEXT(data, at, length, c);
        std::string_view bytes = text.substr(static_cast<std::size_t>(start),
                                             static_cast<std::size_t>(at - start));
        // A real U+0000 also arrives as code point 0, so only the flag tells it from an invalid
        // sequence.
        if (!visit(c < 0 ? U'\0' : static_cast<char32_t>(c), bytes, c >= 0))
            return false;
    }
    return true;
}

std::string to_utf8_lossy(std::string bytes) {
    if (simdjson::validate_utf8(bytes.data(), bytes.size()))
        return bytes;
    std::string out;
    // The marker takes three bytes, so one bad byte makes the result two bytes longer; the spare
    // 16 cover eight such cases.
    out.reserve(bytes.size() + 16);
    each_code_point(bytes, [&out](char32_t, std::string_view sequence, bool valid) {
        out.append(valid ? sequence : std::string_view("\xEF\xBF\xBD"));
        return true;
    });
    return out;
}

} // namespace tolvek
