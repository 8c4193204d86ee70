#include "install/archive_entry_name.h"

namespace tolvek {

namespace {

bool is_separator(char c) {
    return c == '/' || c == '\\';
}

bool is_ascii_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

} // namespace

bool is_folder_entry_name(std::string_view name) {
    return !name.empty() && is_separator(name.back());
}

std::optional<std::vector<std::string>> safe_entry_components(std::string_view name) {
    if (name.find('\0') != std::string_view::npos)
        return std::nullopt;
    // A root ("/x", "\x") or a share ("\\server\share") starts with a separator; a drive prefix
    // ("C:x", "C:\x") is a letter and a colon, whatever follows.
    if (!name.empty() && is_separator(name.front()))
        return std::nullopt;
    if (name.size() >= 2 && is_ascii_letter(name[0]) && name[1] == ':')
        return std::nullopt;

    std::vector<std::string> components;
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = start;
        while (end < name.size() && !is_separator(name[end]))
            ++end;
        std::string_view part = name.substr(start, end - start);
        if (part == "..") {
            if (components.empty())
                return std::nullopt;
            components.pop_back();
        } else if (!part.empty() && part != ".") {
            components.emplace_back(part);
        }
        start = end + 1;
    }
    return components;
}

} // namespace tolvek
