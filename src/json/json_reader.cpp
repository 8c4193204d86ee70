#include "json/json_reader.h"

#include "json/json_writer.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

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

// The stand-in for a number that simdjson refuses although the grammar allows it: an integer
// beyond 64 bits or a fraction beyond the largest double. It becomes the nearest double, always
// written with an exponent, so that a typed reader refuses it as a fraction (as it would the
// number itself) while a skipped member stays skippable.
std::string out_of_range_stand_in(std::string_view number) {
    double value = 0;
    auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (ec == std::errc::result_out_of_range || end != number.data() + number.size())
        value = number.front() == '-' ? -std::numeric_limits<double>::max()
                                      : std::numeric_limits<double>::max();
    char buffer[32];
    auto written = std::to_chars(buffer, buffer + sizeof buffer, value,
                                 std::chars_format::scientific);
    return std::string(buffer, written.ptr);
}

// Whether simdjson reads this number literal (the grammar already holds).
bool simdjson_reads(std::string_view number, simdjson::dom::parser& scratch) {
    return scratch.parse(number.data(), number.size(), true).error() == simdjson::SUCCESS;
}

// Up to this many digits in a row, a number is always one simdjson reads: 18 digits fit a signed
// 64-bit integer, and a fraction without an exponent is within the range of a double.
constexpr std::size_t longest_plain_digit_run = 18;

// Where number literals that simdjson reads otherwise than the grammar means them may start, in
// increasing order: simdjson reads -0 as the integer 0, which would let a signed zero pass as an
// unsigned whole number, and refuses integers beyond 64 bits and fractions beyond the largest
// double. The places are every "-0" not followed by more of a number, every run of more than
// longest_plain_digit_run digits and, when asked for, every exponent of three digits or more.
// Strings are not told apart here: the places only narrow where to look.
class SuspectPlaces {
public:
    SuspectPlaces(std::string_view text, bool exponents) : m_text(text), m_exponents(exponents) {}

    // The first place at or after `from`; npos when there is none.
    std::size_t next(std::size_t from) {
        if (!m_zero || *m_zero < from)
            m_zero = next_negative_zero(from);
        if (!m_run || *m_run < from)
            m_run = next_long_run(from);
        if (m_exponents && (!m_exponent || *m_exponent < from))
            m_exponent = next_long_exponent(from);
        return std::min({*m_zero, *m_run, m_exponents ? *m_exponent : npos});
    }

    static constexpr std::size_t npos = std::string_view::npos;

private:
    std::size_t next_negative_zero(std::size_t from) const {
        for (std::size_t at = m_text.find("-0", from); at != npos; at = m_text.find("-0", at + 1)) {
            if (at + 2 >= m_text.size() || is_json_number_end(m_text[at + 2]))
                return at;
        }
        return npos;
    }

    // A run of more digits than that covers a probe: every stride-th position.
    std::size_t next_long_run(std::size_t from) const {
        constexpr std::size_t stride = longest_plain_digit_run + 1;
        std::size_t probe = from + longest_plain_digit_run;
        while (probe < m_text.size()) {
            if (!is_digit(m_text[probe])) {
                probe += stride;
                continue;
            }
            std::size_t start = probe;
            while (start > from && is_digit(m_text[start - 1]))
                --start;
            std::size_t end = probe + 1;
            while (end < m_text.size() && is_digit(m_text[end]))
                ++end;
            if (end - start > longest_plain_digit_run)
                return start;
            probe = end + longest_plain_digit_run;
        }
        return npos;
    }

    std::size_t next_long_exponent(std::size_t from) const {
        for (std::size_t at = m_text.find_first_of("eE", from); at != npos;
             at = m_text.find_first_of("eE", at + 1)) {
            std::size_t digits = at + 1;
            if (digits < m_text.size() && (m_text[digits] == '+' || m_text[digits] == '-'))
                ++digits;
            if (digits + 3 <= m_text.size() && is_digit(m_text[digits]) &&
                is_digit(m_text[digits + 1]) && is_digit(m_text[digits + 2]))
                return at;
        }
        return npos;
    }

    std::string_view m_text;
    bool m_exponents;
    // The next place of each kind found so far (npos: none is left); nothing before the first
    // search.
    std::optional<std::size_t> m_zero;
    std::optional<std::size_t> m_run;
    std::optional<std::size_t> m_exponent;
};

// Tells, walking forward through a text, whether a place lies outside every string.
class StringTracker {
public:
    explicit StringTracker(std::string_view text) : m_text(text) {}

    // `at` must not lie before the place asked about last.
    bool outside_strings(std::size_t at) {
        // A plain walk: strings and the gaps between them are short, too short to gain from a
        // library search per quote.
        const char* bytes = m_text.data();
        for (std::size_t i = m_scanned; i < at; ++i) {
            if (bytes[i] == '"') {
                m_inside = !m_inside;
            } else if (bytes[i] == '\\' && m_inside) {
                ++i; // the escaped byte, a quote included
                if (i >= at) {
                    m_scanned = i + 1;
                    return !m_inside;
                }
            }
        }
        m_scanned = std::max(m_scanned, at);
        return !m_inside;
    }

private:
    std::string_view m_text;
    std::size_t m_scanned = 0;
    bool m_inside = false;
};

// Whether the literal text[from, to) stands where a number may stand outside a string: after a
// bracket, comma, colon or white space (or at the text's start) and before a bracket, brace,
// comma or white space (or at its end). Within a string a literal mostly stands among other
// characters (the digits of a checksum among its letters), and one outside a string that stands
// otherwise is malformed JSON, which stays as it is.
bool stands_alone(std::string_view text, std::size_t from, std::size_t to) {
    auto white = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    const bool before = from == 0 || white(text[from - 1]) || text[from - 1] == '[' ||
                        text[from - 1] == ',' || text[from - 1] == ':';
    const bool after = to == text.size() || white(text[to]) || text[to] == ']' || text[to] == '}' ||
                       text[to] == ',';
    return before && after;
}

// The text with, outside strings, the number literals that simdjson would read otherwise than the
// grammar means them replaced: -0 becomes -0.0 (the same value, now a fraction), and a number
// beyond simdjson's range takes its stand-in. A malformed literal is left as it stands, so that
// every text stays exactly as well-formed as it was. Nothing when no literal needs replacing; the
// text made has room for the parser's padding past its end.
std::optional<std::string> replace_numbers(std::string_view text, bool exponents) {
    SuspectPlaces places(text, exponents);
    StringTracker strings(text);
    std::optional<simdjson::dom::parser> scratch;
    std::optional<std::string> out;
    std::size_t copied = 0;
    for (std::size_t place = places.next(0); place != SuspectPlaces::npos;) {
        // The whole literal the place belongs to; the next place is looked for past it.
        std::size_t from = place;
        while (from > copied && is_number_char(text[from - 1]))
            --from;
        std::size_t to = place;
        while (to < text.size() && is_number_char(text[to]))
            ++to;
        place = places.next(to);
        std::string_view number = text.substr(from, to - from);
        // The walk through the strings comes last, for the few literals that may be numbers.
        if (!stands_alone(text, from, to) || !is_json_number(number) ||
            !strings.outside_strings(from))
            continue;
        std::string with;
        if (number == "-0") {
            with = "-0.0";
        } else {
            if (!scratch)
                scratch.emplace();
            if (simdjson_reads(number, *scratch))
                continue;
            with = out_of_range_stand_in(number);
        }
        if (!out) {
            out.emplace();
            out->reserve(text.size() + 64 + simdjson::SIMDJSON_PADDING);
        }
        out->append(text.substr(copied, from - copied));
        out->append(with);
        copied = to;
    }
    if (!out)
        return std::nullopt;
    out->append(text.substr(copied));
    if (out->capacity() - out->size() < simdjson::SIMDJSON_PADDING)
        out->reserve(out->size() + simdjson::SIMDJSON_PADDING);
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

thread_local ParserReuse* open_reuse = nullptr;

} // namespace

std::unique_ptr<simdjson::dom::parser> take_spare_parser() {
    return open_reuse ? std::move(open_reuse->m_spare) : nullptr;
}

void give_back_parser(std::unique_ptr<simdjson::dom::parser> parser) {
    if (open_reuse && !open_reuse->m_spare)
        open_reuse->m_spare = std::move(parser);
}

std::string reused_text() {
    return open_reuse ? std::move(open_reuse->m_text) : std::string();
}

void give_back_text(std::string text) {
    if (open_reuse && open_reuse->m_text.capacity() < text.capacity())
        open_reuse->m_text = std::move(text);
}

namespace {

Result<Document> parse_with(std::string_view text, bool padded) {
    if (text.size() >= 3 && std::memcmp(text.data(), "\xEF\xBB\xBF", 3) == 0)
        return tl::unexpected(json_error("a byte-order mark is not JSON"));
    std::unique_ptr<simdjson::dom::parser> parser = take_spare_parser();
    if (!parser)
        parser = std::make_unique<simdjson::dom::parser>();
    // The text is parsed where it lies unless a literal needs its replacement; a rewritten text
    // already has the padding, so it is not copied again.
    auto parse_text = [&](bool exponents) {
        if (auto rewritten = replace_numbers(text, exponents))
            return parser->parse(rewritten->data(), rewritten->size(), false);
        return parser->parse(text.data(), text.size(), !padded);
    };
    simdjson::simdjson_result<Value> parsed = parse_text(false);
    // A fraction beyond the largest double by its exponent is looked for only once simdjson has
    // refused a number: such a text is rare, and every other text is spared the search.
    if (parsed.error() == simdjson::NUMBER_ERROR)
        parsed = parse_text(true);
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

Document::~Document() {
    if (m_parser)
        give_back_parser(std::move(m_parser));
}

ParserReuse::ParserReuse() : m_outer(open_reuse) {
    open_reuse = this;
}

ParserReuse::~ParserReuse() {
    open_reuse = m_outer;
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
    return json_error("invalid value: " + std::string(found) + ", expected " +
                      std::string(expected));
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

Result<FieldsSeen> read_record(Value value, std::string_view record,
                               std::span<const Field> fields) {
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
