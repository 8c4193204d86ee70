#pragma once

// The line model of the game's and Prism's text files.

#include <string>
#include <string_view>
#include <vector>

namespace tolvek {

// Splits at "\n", dropping a "\r" right before it. A last line without "\n" is a line; a final
// "\n" leaves no empty line after it; the empty text gives no lines.
std::vector<std::string> split_lines(std::string_view text);

// The lines, each followed by "\n".
std::string join_lines(const std::vector<std::string>& lines);

} // namespace tolvek
