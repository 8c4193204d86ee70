#pragma once

#include <algorithm>
#include <string>
#include <string_view>

namespace tolvek {

// ASCII letter case only: checksums, header names and host names are compared without regard to
// it, while every other byte (UTF-8 included) stays as it is. Where full Unicode case mapping is
// wanted (list-path keys, host keys) the callers use ICU.

inline char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

inline char ascii_upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

inline void ascii_lower_in_place(std::string& text) {
    for (char& c : text)
        c = ascii_lower(c);
}

inline std::string ascii_lower(std::string_view text) {
    std::string out(text);
    ascii_lower_in_place(out);
    return out;
}

inline std::string ascii_upper(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = ascii_upper(c);
    return out;
}

inline bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return ascii_lower(x) == ascii_lower(y);
           });
}

inline bool starts_with_ignoring_ascii_case(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           equals_ignoring_ascii_case(text.substr(0, prefix.size()), prefix);
}

} // namespace tolvek
