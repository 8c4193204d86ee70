#pragma once

#include <string>
#include <string_view>

namespace tolvek {

// ASCII letter case only: checksums and host names are compared without regard to it, while
// every other byte (UTF-8 included) stays as it is.
inline char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

inline std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = ascii_lower(c);
    return out;
}

} // namespace tolvek
