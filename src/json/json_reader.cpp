#include "json/json_reader.h"

#include "json/json_writer.h"

#include <charconv>
#include <cstring>
#include <limits>
#include <optional>

namespace tolvek::json {

namespace {

bool is_json_number_end(char c) {
    return !(c >= '0' && c <= '9') && c != '.' && c != 'e' && c != 'E';
}

bool is_number_char(char c) {
    return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// A number by the JSON grammar: -? (0 | [1-9][0-9]*) (. [0-9]+)? ([eE] [+-]? [0-9]+)?
bool is_json_number(std::string_view t) {
    std::size_t i = 0;
    auto digits = [&] {
        std::size_t from = i;
        while (i < t.size() && is_digit(t[i]))
            ++i;
        return i > from;
    };
    if (i < t.size() && t[i] == '-')
        ++i;
    if (i < t.size() && t[i] == '0')
        ++i;
    else if (!digits())
        return false;
    if (i < t.size() && t[i] == '.') {
        ++i;
        if (!digits())
            return false;
    }
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < t.size() && (t[i] == '+' || t[i] == '-'))
            ++i;
        if (!digits())
            return false;
    }
    return i == t.size();
}

// simdjson reads the literal -0 as the integer 0, which would let a signed zero pass as an
// unsigned whole number; only a text that holds the two bytes "-0" before a number's end can
// hold one.
bool may_hold_negative_zero(std::string_view text) {
    for (std::size_t at = text.find("-0"); at != std::string_view::npos; at = text.find("-0", at + 1)) {
        if (at + 2 >= text.size() || is_json_number_end(text[at + 2]))
            return true;
    }
    return false;
}

// The stand-in for a number that simdjson refuses although the grammar allows it: an integer
// beyond 64 bits or a fraction beyond the largest double. It becomes the nearest double, always
// written with an exponent, so that a typed reader refuses it as a fraction (as it would the
// number itself) while a skipped member stays skippable.
std::string out_of_range_stand_in(std::string_view number) {
    double value = 0;
    auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (ec == std::errc::result_out_of_range || end != number.data() + number.size())
        value = number.front() == '-' ? -std::numeric_limits<double>::max() : std::numeric_limits<double>::max();
    char buffer[32];
    auto written = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    return std::string(buffer, written.ptr);
}

// Whether simdjson reads this number literal (the grammar already holds).
bool simdjson_reads(std::string_view number, simdjson::dom::parser& scratch) {
    return scratch.parse(number.data(), number.size(), true).error() == simdjson::SUCCESS;
}

// Rewrites, outside strings, the number literals that simdjson would read otherwise than the
// grammar means them: -0 becomes -0.0 (the same value, now a fraction), and a number beyond
// simdjson's range takes its stand-in. Malformed literals are left as they stand, so every text
// stays exactly as well-formed as it was.
std::string rewrite_numbers(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 16);
    std::optional<simdjson::dom::parser> scratch;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size();) {
        char c = text[i];
        if (in_string) {
            out.push_back(c);
            if (c == '\\' && i + 1 < text.size())
                out.push_back(text[++i]);
            else if (c == '"')
                in_string = false;
            ++i;
            continue;
        }
        if (c == '"') {
            in_string = true;
            out.push_back(c);
            ++i;
            continue;
        }
        if (c != '-' && !is_digit(c)) {
            out.push_back(c);
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < text.size() && is_number_char(text[end]))
            ++end;
        std::string_view number = text.substr(i, end - i);
        i = end;
        if (!is_json_number(number)) {
            out.append(number);
        } else if (number == "-0") {
            out.append("-0.0");
        } else {
            if (!scratch)
                scratch.emplace();
            if (simdjson_reads(number, *scratch))
                out.append(number);
            else
                out.append(out_of_range_stand_in(number));
        }
    }
    return out;
}

std::string describe(Value value) {
    switch (value.type()) {
    case simdjson::dom::element_type::NULL_VALUE:
        return "null";
    case simdjson::dom::element_type::BOOL:
        return std::string("boolean `") + (value.get_bool().value() ? "true" : "false") + "`";
    case simdjson::dom::element_type::STRING:
        return "string " + quote(value.get_string().value());
    case simdjson::dom::element_type::INT64:
        return "integer `" + std::to_string(value.get_int64().value()) + "`";
    case simdjson::dom::element_type::UINT64:
        return "integer `" + std::to_string(value.get_uint64().value()) + "`";
    case simdjson::dom::element_type::DOUBLE:
        return "floating point `" + simdjson::to_string(value) + "`";
    case simdjson::dom::element_type::ARRAY:
        return "sequence";
    case simdjson::dom::element_type::OBJECT:
        return "map";
    }
    return "value";
}

Error json_error(std::string text) {
    return Error{ErrorKind::json, std::move(text), 0};
}

} // namespace

namespace {

Result<Document> parse_with(std::string_view text, bool padded) {
    if (text.size() >= 3 && std::memcmp(text.data(), "\xEF\xBB\xBF", 3) == 0)
        return tl::unexpected(json_error("a byte-order mark is not JSON"));
    auto parser = std::make_unique<simdjson::dom::parser>();
    simdjson::simdjson_result<Value> parsed;
    if (may_hold_negative_zero(text)) {
        parsed = parser->parse(rewrite_numbers(text));
    } else {
        parsed = parser->parse(text.data(), text.size(), !padded);
        // A number beyond simdjson's range is still JSON; only such a text pays for the rewrite.
        if (parsed.error() == simdjson::NUMBER_ERROR)
            parsed = parser->parse(rewrite_numbers(text));
    }
    if (parsed.error() != simdjson::SUCCESS)
        return tl::unexpected(json_error(std::string("not a JSON document: ") +
                                         simdjson::error_message(parsed.error())));
    return Document::adopt(std::move(parser), parsed.value_unsafe());
}

} // namespace

Result<Document> Document::parse(std::string_view text) {
    return parse_with(text, false);
}

Result<Document> Document::parse(const std::string& text) {
    return parse_with(text, text.capacity() - text.size() >= simdjson::SIMDJSON_PADDING);
}

Document Document::adopt(std::unique_ptr<simdjson::dom::parser> parser, Value root) {
    Document doc;
    doc.m_parser = std::move(parser);
    doc.m_root = root;
    return doc;
}

Error invalid_type(Value found, std::string_view expected) {
    return json_error("invalid type: " + describe(found) + ", expected " + std::string(expected));
}

Error invalid_value(std::string_view found, std::string_view expected) {
    return json_error("invalid value: " + std::string(found) + ", expected " + std::string(expected));
}

Error missing_field(std::string_view name) {
    return json_error("missing field `" + std::string(name) + "`");
}

Error duplicate_field(std::string_view name) {
    return json_error("duplicate field `" + std::string(name) + "`");
}

Result<std::string> read_string(Value value) {
    std::string_view text;
    if (value.get_string().get(text) != simdjson::SUCCESS)
        return tl::unexpected(invalid_type(value, "a string"));
    return std::string(text);
}

Result<bool> read_bool(Value value) {
    bool flag = false;
    if (value.get_bool().get(flag) != simdjson::SUCCESS)
        return tl::unexpected(invalid_type(value, "a boolean"));
    return flag;
}

namespace {

Result<std::uint64_t> read_unsigned(Value value, std::string_view expected) {
    switch (value.type()) {
    case simdjson::dom::element_type::UINT64:
        return value.get_uint64().value();
    case simdjson::dom::element_type::INT64: {
        std::int64_t n = value.get_int64().value();
        if (n < 0)
            return tl::unexpected(invalid_value("integer `" + std::to_string(n) + "`", expected));
        return static_cast<std::uint64_t>(n);
    }
    default:
        return tl::unexpected(invalid_type(value, expected));
    }
}

} // namespace

Result<std::uint64_t> read_u64(Value value) {
    return read_unsigned(value, "u64");
}

Result<std::uint32_t> read_u32(Value value) {
    std::uint64_t n = TRY(read_unsigned(value, "u32"));
    if (n > std::numeric_limits<std::uint32_t>::max())
        return tl::unexpected(invalid_value("integer `" + std::to_string(n) + "`", "u32"));
    return static_cast<std::uint32_t>(n);
}

Result<std::vector<std::string>> read_string_array(Value value) {
    return read_array<std::string>(value, [](Value element) { return read_string(element); });
}

Result<std::vector<Member>> object_members(Value value, std::string_view record) {
    simdjson::dom::object object;
    if (value.get_object().get(object) != simdjson::SUCCESS)
        return tl::unexpected(invalid_type(value, record));
    std::vector<Member> members;
    members.reserve(object.size());
    for (auto field : object)
        members.push_back(Member{field.key, field.value});
    return members;
}

Result<FieldsSeen> read_members(std::span<const Member> members, std::span<const Field> fields) {
    FieldsSeen present = 0;
    for (const Member& member : members) {
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (fields[i].name != member.key)
                continue;
            if (seen(present, i))
                return tl::unexpected(duplicate_field(fields[i].name));
            present |= FieldsSeen{1} << i;
            TRY_VOID(fields[i].read(member.value));
            break;
        }
    }
    return present;
}

Result<FieldsSeen> read_record(Value value, std::string_view record, std::span<const Field> fields) {
    simdjson::dom::object object;
    if (value.get_object().get(object) != simdjson::SUCCESS)
        return tl::unexpected(invalid_type(value, record));
    FieldsSeen present = 0;
    for (auto member : object) {
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (fields[i].name != member.key)
                continue;
            if (seen(present, i))
                return tl::unexpected(duplicate_field(fields[i].name));
            present |= FieldsSeen{1} << i;
            TRY_VOID(fields[i].read(member.value));
            break;
        }
    }
    return present;
}

} // namespace tolvek::json
