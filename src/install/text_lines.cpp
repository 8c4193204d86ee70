/*
 * Splits text into lines and joins them with "\n" endings, so a round trip turns "\r\n" into "\n"
 * and ends an unterminated last line.
 */
#include "install/text_lines.h"

namespace tolvek {

std::vector<std::string> split_lines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            lines.emplace_back(text.substr(start));
            break;
        }
        std::size_t stop = end;
        // The bound keeps an empty line from looking before its own start. One "\r" goes at most:
        // "a\r\r\n" keeps the first.
        if (stop > start && text[stop - 1] == '\r')
            --stop;
        lines.emplace_back(text.substr(start, stop - start));
        start = end + 1;
    }
    return lines;
}

std::string join_lines(const std::vector<std::string>& lines) {
    std::size_t size = 0;
    for (const auto& line : lines)
        size += line.size() + 1;
    std::string out;
    out.reserve(size);
    for (const auto& line : lines) {
        out += line;
        out += '\n';
    }
    return out;
}

} // namespace tolvek
