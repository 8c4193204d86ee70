#pragma once

// The strict JSON reading layer. Documents are parsed by simdjson; the typed readers here add the
// rules every record of the launcher follows: keys matched exactly, unknown keys skipped, a known
// key twice is an error, null is never accepted, whole numbers only as unsigned integer literals
// that fit their field.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <simdjson.h>

#include "core/error.h"

namespace tolvek::json {

using Value = simdjson::dom::element;

// One parsed JSON document: owns the parser's storage that its values point into.
class Document {
public:
    // Parses exactly one JSON value. A byte-order mark, an empty text, invalid UTF-8 or anything
    // but JSON white space (space, tab, line feed, carriage return) after the value is an error.
    // Every number the grammar allows is read: -0 and numbers beyond 64 bits or beyond the
    // largest double come back as fractions, which no whole-number reader takes.
    static Result<Document> parse(std::string_view text);
    // The same; a text whose capacity leaves room for the parser's padding is parsed where it
    // lies instead of being copied first.
    static Result<Document> parse(const std::string& text);
    static Result<Document> parse(const char* text) { return parse(std::string_view(text)); }

    Value root() const { return m_root; }

    // A document of a parser that has parsed it.
    static Document adopt(std::unique_ptr<simdjson::dom::parser> parser, Value root);

    Document() = default;
    Document(Document&&) noexcept = default;
    Document& operator=(Document&&) noexcept = default;
    // Hands the parser to the thread's ParserReuse, when one is open and holds none.
    ~Document();

private:
    std::unique_ptr<simdjson::dom::parser> m_parser;
    Value m_root;
};

// While one is open on a thread, each document parsed on that thread takes the parser that the
// last one let go of, with its memory, and the readers of files take the text memory that the
// last reader gave back (reused_text, give_back_text): several large files read one after another
// then touch fresh memory (a page fault for every page) for the largest alone. Closing it frees
// what it holds; documents still open free theirs themselves.
class ParserReuse {
public:
    ParserReuse();
    ~ParserReuse();
    ParserReuse(const ParserReuse&) = delete;
    ParserReuse& operator=(const ParserReuse&) = delete;

private:
    friend std::unique_ptr<simdjson::dom::parser> take_spare_parser();
    friend void give_back_parser(std::unique_ptr<simdjson::dom::parser> parser);
    friend std::string reused_text();
    friend void give_back_text(std::string text);
    ParserReuse* m_outer;
    std::unique_ptr<simdjson::dom::parser> m_spare;
    std::string m_text;
};

// The text memory given back last on this thread (empty when none or no reuse is open), for the
// next file read.
std::string reused_text();
// Keeps the memory of a text no longer needed for the next file read on this thread, when a
// reuse is open there; frees it otherwise.
void give_back_text(std::string text);

// Errors of the reader, all of kind `json`. `expected` names what was wanted, for example
// "a string" or "struct Settings".
Error invalid_type(Value found, std::string_view expected);
Error invalid_value(std::string_view found, std::string_view expected);
Error missing_field(std::string_view name);
Error duplicate_field(std::string_view name);

Result<std::string> read_string(Value value);
Result<bool> read_bool(Value value);
// A JSON number written as digits only (no sign, fraction or exponent) that fits the type.
Result<std::uint64_t> read_u64(Value value);
Result<std::uint32_t> read_u32(Value value);
Result<std::vector<std::string>> read_string_array(Value value);

// Reads every element of an array, in order, with `read_element` (Value -> Result<T>).
template <class T, class F>
Result<std::vector<T>> read_array(Value value, F&& read_element) {
    simdjson::dom::array array;
    if (value.get_array().get(array) != simdjson::SUCCESS)
        return tl::unexpected(invalid_type(value, "a sequence"));
    std::vector<T> out;
    out.reserve(array.size());
    for (Value element : array) {
        auto item = read_element(element);
        if (!item)
            return tl::unexpected(std::move(item).error());
        out.push_back(std::move(*item));
    }
    return out;
}

// One member of an object, in document order.
struct Member {
    std::string_view key;
    Value value;
};

// A known key of a record and how to read its value into the record.
struct Field {
    std::string_view name;
    std::function<Result<void>(Value)> read;
};

// Which fields of a record were present; bit i for fields[i].
using FieldsSeen = std::uint64_t;

inline bool seen(FieldsSeen fields, std::size_t index) {
    return (fields >> index) & 1U;
}

// Reads the members of an object in document order: a key equal to a field's name is read by
// that field (the same key twice is "duplicate field"); any other key is skipped with its value.
// A value that is not an object fails with "invalid type: …, expected <record>".
Result<FieldsSeen> read_record(Value value, std::string_view record, std::span<const Field> fields);

// The same over members set aside by an enclosing reader (flattened records).
Result<FieldsSeen> read_members(std::span<const Member> members, std::span<const Field> fields);

// The members of an object, in document order, duplicates included.
Result<std::vector<Member>> object_members(Value value, std::string_view record);

} // namespace tolvek::json
