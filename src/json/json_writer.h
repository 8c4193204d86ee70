#pragma once

// Writes JSON text in one of the launcher's two forms: compact (no white space at all) or pretty
// (two-space indent, ": " after a key, one member or element per line, "[]" and "{}" for empty
// containers, no newline at the end). Strings are UTF-8 as they stand; only the quote, the
// backslash and control characters below U+0020 are escaped.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tolvek::json {

class Writer {
public:
    enum class Style { compact, pretty };

    explicit Writer(Style style = Style::compact);

    Writer& begin_object();
    Writer& end_object();
    Writer& begin_array();
    Writer& end_array();
    // The next value is this member's.
    Writer& key(std::string_view name);

    Writer& string(std::string_view text);
    Writer& number(std::uint64_t value);
    // A whole number that may be negative.
    Writer& signed_number(std::int64_t value);
    Writer& boolean(bool value);
    Writer& null();

    // A member with its value in one call.
    Writer& member(std::string_view name, std::string_view text) { return key(name).string(text); }
    Writer& member(std::string_view name, const char* text) { return key(name).string(text); }
    Writer& member(std::string_view name, std::uint64_t value) { return key(name).number(value); }
    Writer& member(std::string_view name, bool value) { return key(name).boolean(value); }
    Writer& member(std::string_view name, const std::vector<std::string>& texts);

    const std::string& text() const { return m_out; }
    std::string take() { return std::move(m_out); }

private:
    void before_value();
    Writer& close(char bracket);
    void newline_indent();

    Style m_style;
    std::string m_out;
    // Per open container: whether it has any element yet.
    std::vector<bool> m_nonempty;
    bool m_after_key = false;
};

// `text` as a JSON string literal, quotes included.
std::string quote(std::string_view text);

} // namespace tolvek::json
