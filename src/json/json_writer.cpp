#include "json/json_writer.h"

#include <charconv>

namespace tolvek::json {

namespace {

void append_quoted(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    out.push_back('"');
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\')
            continue;
        out.append(text.substr(run, i - run));
        run = i + 1;
        switch (c) {
        case '"':
            out.append("\\\"");
            break;
        case '\\':
            out.append("\\\\");
            break;
        case '\b':
            out.append("\\b");
            break;
        case '\f':
            out.append("\\f");
            break;
        case '\n':
            out.append("\\n");
            break;
        case '\r':
            out.append("\\r");
            break;
        case '\t':
            out.append("\\t");
            break;
        default:
            out.append("\\u00");
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0xF]);
        }
    }
    out.append(text.substr(run));
    out.push_back('"');
}

} // namespace

std::string quote(std::string_view text) {
    std::string out;
    append_quoted(out, text);
    return out;
}

Writer::Writer(Style style) : m_style(style) {}

void Writer::newline_indent() {
    m_out.push_back('\n');
    m_out.append(2 * m_nonempty.size(), ' ');
}

void Writer::before_value() {
    if (m_after_key) {
        m_after_key = false;
        return;
    }
    // A top-level value has no container, so it gets neither comma nor indent.
    if (m_nonempty.empty())
        return;
    if (m_nonempty.back())
        m_out.push_back(',');
    m_nonempty.back() = true;
    if (m_style == Style::pretty)
        newline_indent();
}

Writer& Writer::begin_object() {
    before_value();
    m_out.push_back('{');
    m_nonempty.push_back(false);
    return *this;
}

Writer& Writer::close(char bracket) {
    bool nonempty = m_nonempty.back();
    // Popped before indenting, so the bracket lines up with the line that opened the container.
    m_nonempty.pop_back();
    if (nonempty && m_style == Style::pretty)
        newline_indent();
    m_out.push_back(bracket);
    return *this;
}

Writer& Writer::end_object() {
    return close('}');
}

Writer& Writer::begin_array() {
    before_value();
    m_out.push_back('[');
    m_nonempty.push_back(false);
    return *this;
}

Writer& Writer::end_array() {
    return close(']');
}

Writer& Writer::key(std::string_view name) {
    before_value();
    append_quoted(m_out, name);
    m_out.append(m_style == Style::pretty ? ": " : ":");
    m_after_key = true;
    return *this;
}

Writer& Writer::string(std::string_view text) {
    before_value();
    append_quoted(m_out, text);
    return *this;
}

Writer& Writer::number(std::uint64_t value) {
    before_value();
    // The largest 64-bit value has 20 digits, so the conversion always fits.
    char buffer[24];
    auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    m_out.append(buffer, end);
    return *this;
}

Writer& Writer::signed_number(std::int64_t value) {
    before_value();
    char buffer[24];
    auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    m_out.append(buffer, end);
    return *this;
}

Writer& Writer::boolean(bool value) {
    before_value();
    m_out.append(value ? "true" : "false");
    return *this;
}

Writer& Writer::null() {
    before_value();
    m_out.append("null");
    return *this;
}

Writer& Writer::member(std::string_view name, const std::vector<std::string>& texts) {
    key(name).begin_array();
    for (const auto& text : texts)
        string(text);
    return end_array();
}

} // namespace tolvek::json
