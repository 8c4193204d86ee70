#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace tolvek {

// `bytes` as UTF-8 text, every invalid sequence replaced by U+FFFD.
std::string to_utf8_lossy(std::string bytes);

// Walks the code points of UTF-8 `text` in order, giving each with its bytes and whether it is a
// valid sequence (an invalid one comes as one step with code point 0). `visit` answers false to
// stop. Returns whether the walk reached the end.
bool each_code_point(
    std::string_view text,
    const std::function<bool(char32_t code_point, std::string_view bytes, bool valid)>& visit);

} // namespace tolvek
