#pragma once

#include <string>

namespace tolvek {

// `bytes` as UTF-8 text, every invalid sequence replaced by U+FFFD.
std::string to_utf8_lossy(std::string bytes);

} // namespace tolvek
