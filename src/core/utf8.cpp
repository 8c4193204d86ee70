#include "core/utf8.h"

#include <simdjson.h>
#include <unicode/utf8.h>

namespace tolvek {

std::string to_utf8_lossy(std::string bytes) {
    if (simdjson::validate_utf8(bytes.data(), bytes.size()))
        return bytes;
    std::string out;
    out.reserve(bytes.size() + 16);
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const auto length = static_cast<std::int32_t>(bytes.size());
    std::int32_t at = 0;
    while (at < length) {
        std::int32_t start = at;
        UChar32 c = 0;
        U8_NEXT(data, at, length, c);
        if (c < 0)
            out.append("\xEF\xBF\xBD");
        else
            out.append(bytes, static_cast<std::size_t>(start), static_cast<std::size_t>(at - start));
    }
    return out;
}

} // namespace tolvek
