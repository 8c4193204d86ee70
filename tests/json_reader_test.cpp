/*
 * Parses short JSON texts and checks which of them become a document, what the typed readers
 * accept from it, and the exact words of their errors. A text passes two gates: Document::parse
 * refuses what is not JSON, and a reader such as read_u64 then refuses a value of the wrong type
 * or range. That is why tests of a reader first assert that the parse succeeded. Values are views
 * into their document, so each document stays open while its values are read.
 */
#include "json/json_reader.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tolvek::json {
namespace {

TEST(JsonDocument, RefusesWhatIsNotExactlyOneValue) {
    struct Case {
        std::string text;
        bool ok;
    };
    // JSON allows only space, tab, carriage return and line feed around a value, so a form feed or
    // vertical tab after {} is refused. In the invalid UTF-8 case, C3 opens a two-byte sequence
    // but 28 is no continuation byte.
    const Case cases[] = {
        {"{}", true},
        {" \t\r\n{} \t\r\n", true},
        {"\"x\"", true},
        {"", false},
        {"   ", false},
        {"\xEF\xBB\xBF{}", false},
        {"{} x", false},
        {"{}{}", false},
        {"{}\f", false},
        {"{}\x0b", false},
        {"\"\xC3\x28\"", false}, // invalid UTF-8 inside a string
        {"{\"a\":\"\xFF\"}", false},
        {"[\"\\ud800\"]", false}, // lone surrogate
        {"{\"a\":1,}", false},
        {"{'a':1}", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto doc = Document::parse(c.text);
        EXPECT_EQ(doc.has_value(), c.ok);
        if (!doc) {
            // A Result holds an error only when it holds no value, hence the check before this.
            EXPECT_EQ(doc.error().kind, ErrorKind::json);
        }
    }
}

TEST(JsonReader, UnsignedNumbersAreDigitsOnlyAndMustFit) {
    struct Case {
        std::string text;
        std::optional<std::uint64_t> u64;
        std::optional<std::uint32_t> u32;
    };
    // 4294967296 is one more than 32 bits hold: it reads as u64 but must fail as u32, not wrap to
    // 0. The form counts as well as the value, so -0, 1.0 and 1e2 are refused although they are
    // whole numbers.
    const Case cases[] = {
        {"0", 0, 0},
        {"4294967295", 4294967295ULL, 4294967295U},
        {"4294967296", 4294967296ULL, std::nullopt},
        {"18446744073709551615", 18446744073709551615ULL, std::nullopt},
        {"-1", std::nullopt, std::nullopt},
        {"-0", std::nullopt, std::nullopt},
        {"1.0", std::nullopt, std::nullopt},
        {"1e2", std::nullopt, std::nullopt},
        {"\"5\"", std::nullopt, std::nullopt},
        {"null", std::nullopt, std::nullopt},
        {"true", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto doc = Document::parse(c.text);
        ASSERT_TRUE(doc);
        auto u64 = read_u64(doc->root());
        auto u32 = read_u32(doc->root());
        // Turning the Result into an optional lets one comparison check both whether it read and
        // what it read.
        EXPECT_EQ(u64 ? std::optional(*u64) : std::nullopt, c.u64);
        EXPECT_EQ(u32 ? std::optional(*u32) : std::nullopt, c.u32);
    }
}

// Every number the JSON grammar allows makes a readable document, so that a member that is
// skipped may hold any of them; a typed reader still refuses what is no unsigned whole number.
TEST(JsonDocument, NumbersBeyondSixtyFourBitsStillParse) {
    struct Case {
        std::string text;
        bool ok;
    };
    // 18446744073709551616 is one above the largest u64, -9223372036854775809 one below the
    // smallest signed 64-bit number, and 1e400 is beyond the range of a double. The last case has
    // such a number in an array that is never closed: tolerating the number must not hide the
    // missing bracket.
    const Case cases[] = {
        {"[1e-0]", true},
        {"[1E-0,-1.5e-0,0e-0]", true},
        {"[18446744073709551616]", true},
        {"[-9223372036854775809]", true},
        {"[123456789012345678901234567890123456789]", true},
        {"[1e400]", true},
        {"[-1E+400,1.5e99999999999999999999]", true},
        {"[1" + std::string(400, '0') + "]", true},
        {"{\"a\":{\"b\":[99999999999999999999999]}}", true},
        // Malformed numbers stay malformed.
        {"[01]", false},
        {"[1.]", false},
        {"[-]", false},
        {"[1-0]", false},
        {"[-0-0]", false},
        {"[1e]", false},
        {"[+1]", false},
        {"[1e400 x]", false},
        {"[184467440737095516160", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Document::parse(c.text).has_value(), c.ok);
    }

    struct Typed {
        std::string text;
        std::string error;
    };
    // Numbers outside the 64-bit ranges are described as the nearest double, so the last digits
    // are lost: -9223372036854775809 shows as -9.223372036854776e+18. An exponent makes a number
    // floating point even when its value is whole, as in 1e-0.
    const Typed typed[] = {
        {"18446744073709551616",
         "invalid type: floating point `1.8446744073709552e+19`, expected u64"},
        {"-9223372036854775809",
         "invalid type: floating point `-9.223372036854776e+18`, expected u64"},
        {"1e-0", "invalid type: floating point `1.0`, expected u64"},
    };
    for (const auto& c : typed) {
        SCOPED_TRACE(c.text);
        auto doc = Document::parse(c.text);
        ASSERT_TRUE(doc) << doc.error().text;
        auto n = read_u64(doc->root());
        ASSERT_FALSE(n);
        EXPECT_EQ(n.error().text, c.error);
    }
    // These have no finite double, so only the refusal is checked. read_string must refuse them
    // too: a number may not turn up as a string.
    for (std::string text : {"1e400", "-1e400"}) {
        SCOPED_TRACE(text);
        auto doc = Document::parse(text);
        ASSERT_TRUE(doc) << doc.error().text;
        EXPECT_FALSE(read_u64(doc->root()));
        EXPECT_FALSE(read_string(doc->root()));
    }
    // Strings that look like numbers are left as they stand.
    auto doc = Document::parse("[\"18446744073709551616\", \"-0\", 18446744073709551616]");
    ASSERT_TRUE(doc) << doc.error().text;
    // The bare number at the end needs the special handling, while the same digits inside the
    // first string must come back unchanged.
    auto array = doc->root().get_array().value();
    EXPECT_EQ(*read_string(array.at(0).value()), "18446744073709551616");
    EXPECT_EQ(*read_string(array.at(1).value()), "-0");
}

// Documents parsed one after another in a reuse take over the parser, and with it the memory, of
// the last one gone; one still open keeps its own.
TEST(JsonDocument, ReusedParsersLeaveEveryDocumentWhole) {
    ParserReuse reuse;
    std::optional<Document> first = *Document::parse(R"({"a": "first", "n": 1})");
    // The length makes this document need far more memory than the first one, and the -0 at its
    // end has to be noticed behind 100000 other bytes.
    const std::string long_text = "[\"" + std::string(100000, 'x') + "\", -0]";
    {
        // While the first is open, the second gets a parser of its own.
        auto second = Document::parse(long_text);
        ASSERT_TRUE(second);
        // A simdjson parser overwrites its earlier document when it parses again, so sharing one
        // here would spoil this value.
        EXPECT_EQ(*read_string(first->root().get_object().value()["a"].value()), "first");
        EXPECT_EQ(read_string(second->root().get_array().value().at(0).value())->size(), 100000u);
    }
    // The second document ended with its block, so from here no document is open and the loop can
    // take over a used parser.
    first.reset();
    for (std::string text : {R"({"a": "third"})", R"(["fourth", 4])"}) {
        auto doc = Document::parse(text);
        ASSERT_TRUE(doc) << doc.error().text;
        // doc is still open here, so the text is parsed a second time by another parser. Equal
        // output shows that nothing of the earlier, longer document shows through.
        EXPECT_EQ(simdjson::to_string(doc->root()),
                  simdjson::to_string(Document::parse(text)->root()));
    }
    // A text given back goes to the next reader with its memory.
    std::string text = reused_text();
    text.assign(5000, 'y');
    give_back_text(std::move(text));
    std::string again = reused_text();
    // Only the capacity matters here: a new empty string would have far less than 5000, so this
    // shows that the buffer came back.
    EXPECT_GE(again.capacity(), 5000u);
}

// A -0 is found right after a bracket, comma or colon and right before a bracket, brace or comma;
// one that stands so inside a string stays as it is.
TEST(JsonReader, NegativeZeroIsFoundWhereverANumberMayStand) {
    auto doc = Document::parse(R"({"a":-0,"b":[-0],"c":"x -0, y","d":[1,-0]})");
    ASSERT_TRUE(doc) << doc.error().text;
    auto object = doc->root().get_object().value();
    // Read as a plain 0, the value would be accepted, so a refusal proves that the minus sign was
    // noticed.
    EXPECT_FALSE(read_u64(object["a"].value()));
    EXPECT_FALSE(read_u64(object["b"].value().get_array().value().at(0).value()));
    EXPECT_EQ(*read_string(object["c"].value()), "x -0, y");
    EXPECT_FALSE(read_u64(object["d"].value().get_array().value().at(1).value()));
}

TEST(JsonReader, NegativeZeroInsideStringsIsLeftAlone) {
    // Without the C++ escapes the second string is "-0\"-0". Taking its escaped quote for the end
    // would put the second -0 outside the string.
    auto doc = Document::parse("[\"a-0\", \"-0\\\"-0\", -0]");
    ASSERT_TRUE(doc);
    auto array = doc->root().get_array().value();
    auto it = array.begin();
    EXPECT_EQ(*read_string(*it), "a-0");
    ++it;
    EXPECT_EQ(*read_string(*it), "-0\"-0");
    ++it;
    EXPECT_FALSE(read_u64(*it));
}

// Literals needing a rewrite are found wherever they stand, and strings end where JSON says.
TEST(JsonReader, RewrittenLiteralsAreFoundAtEveryOffset) {
    // The padding moves the long literal from byte 1 to byte 21 and the -0 from byte 23 to byte
    // 43, so neither is found only at a lucky position.
    for (std::size_t pad = 0; pad <= 20; ++pad) {
        SCOPED_TRACE(pad);
        auto doc = Document::parse("[" + std::string(pad, ' ') + "-9223372036854775809, -0]");
        ASSERT_TRUE(doc) << doc.error().text;
        auto array = doc->root().get_array().value();
        EXPECT_FALSE(read_u64(array.at(1).value()));
    }
    // An escaped backslash ends before the quote, which closes the string.
    for (std::string text : {R"(["x\\", -0])", R"(["\\\"", -0])", R"({"k\"": "\\", "n": -0})"}) {
        // If the end of a string were misjudged, the -0 after it would seem to be inside the
        // string and would read as 0.
        SCOPED_TRACE(text);
        auto doc = Document::parse(text);
        ASSERT_TRUE(doc) << doc.error().text;
        simdjson::dom::element last;
        if (doc->root().is_array())
            last = doc->root().get_array().value().at(1).value();
        else
            last = doc->root().get_object().value()["n"].value();
        EXPECT_FALSE(read_u64(last));
    }
}

TEST(JsonReader, TypeMismatchesDescribeWhatWasFound) {
    struct Case {
        std::string text;
        std::string error;
    };
    // Strings are shown in double quotes and numbers in backticks, while arrays and objects are
    // named only by their kind.
    const Case cases[] = {
        {"\"true\"", "invalid type: string \"true\", expected a boolean"},
        {"null", "invalid type: null, expected a boolean"},
        {"1", "invalid type: integer `1`, expected a boolean"},
        {"[]", "invalid type: sequence, expected a boolean"},
        {"{}", "invalid type: map, expected a boolean"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto doc = Document::parse(c.text);
        ASSERT_TRUE(doc);
        auto flag = read_bool(doc->root());
        ASSERT_FALSE(flag);
        EXPECT_EQ(flag.error().text, c.error);
        EXPECT_EQ(flag.error().kind, ErrorKind::json);
    }
    // A negative integer has the right type but is out of range, so the message says "invalid
    // value"; a fraction is an "invalid type".
    auto doc = Document::parse("-5");
    EXPECT_EQ(read_u64(doc->root()).error().text, "invalid value: integer `-5`, expected u64");
    doc = Document::parse("1.5");
    EXPECT_EQ(read_u64(doc->root()).error().text,
              "invalid type: floating point `1.5`, expected u64");
}

// A small record for testing read_record: a is required, while b may be absent and then stays
// false.
struct Pair {
    std::string a;
    bool b = false;
};

Result<Pair> read_pair(Value value) {
    Pair pair;
    // The position in this table is the field's number for seen() below. Each function stores its
    // value straight into pair, and its failure becomes the failure of the whole record, as
    // {"a":null} shows.
    const Field fields[] = {
        {"a",
         [&](Value v) -> Result<void> {
             pair.a = TRY(read_string(v));
             return {};
         }},
        {"b",
         [&](Value v) -> Result<void> {
             pair.b = TRY(read_bool(v));
             return {};
         }},
    };
    FieldsSeen present = TRY(read_record(value, "struct Pair", fields));
    // The 0 stands for "a", the first entry of fields, and must change if the table is reordered.
    // For {"b":true} only entry 1 is seen, so the result is the missing field error.
    if (!seen(present, 0))
        return tl::unexpected(missing_field("a"));
    return pair;
}

TEST(JsonReader, RecordKeysMatchExactlyOnceAndUnknownKeysAreSkipped) {
    struct Case {
        std::string text;
        std::string error; // empty: reads
    };
    // Keys are compared with their case, so "A" is unknown and its number does no harm. Unknown
    // keys may also repeat, as "zz" does, while a second "a" is an error.
    const Case cases[] = {
        {R"({"a":"x","b":true})", ""},
        {R"({"a":"x","A":5,"zz":{"deep":[null,{"x":1e5}]},"zz":null})", ""},
        {R"({"a":"x","a":"y"})", "duplicate field `a`"},
        {R"({"b":true})", "missing field `a`"},
        {R"({"a":null})", "invalid type: null, expected a string"},
        {R"(["x",true])", "invalid type: sequence, expected struct Pair"},
        {R"(null)", "invalid type: null, expected struct Pair"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto doc = Document::parse(c.text);
        ASSERT_TRUE(doc);
        auto pair = read_pair(doc->root());
        if (c.error.empty()) {
            ASSERT_TRUE(pair) << pair.error().text;
            EXPECT_EQ(pair->a, "x");
        } else {
            ASSERT_FALSE(pair);
            EXPECT_EQ(pair.error().text, c.error);
        }
    }
}

} // namespace
} // namespace tolvek::json
