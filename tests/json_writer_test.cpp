/*
 * Builds JSON through the chained calls of Writer and compares the text with literals byte for
 * byte. One sample document goes through both layouts, so the two expectations differ in white
 * space alone. Strings are then checked through quote and through a writer of each style, and the
 * last tests cover values at the top level and the limits of signed numbers.
 */
#include "json/json_writer.h"

#include <gtest/gtest.h>

namespace tolvek::json {
namespace {

void write_sample(Writer& out) {
    out.begin_object()
        .member("name", "Шейдеры \"BSL\"\n\t\\")
        .member("size", std::uint64_t{18446744073709551615ULL})
        .member("on", true)
        .key("nothing")
        .null()
        .key("empty_list")
        .begin_array()
        .end_array()
        .key("empty_map")
        .begin_object()
        .end_object()
        .key("list")
        .begin_array()
        .number(1)
        .string("x\x01\x1f\x7f")
        .begin_object()
        .member("a", false)
        .end_object()
        .end_array()
        .end_object();
}

// Indent grows by two spaces per level: "a" lies in an object in a list in the outer object, so it
// has six. Empty containers stay on one line, and no line break follows the last brace.
TEST(JsonWriter, PrettyFormIsByteExact) {
    Writer out(Writer::Style::pretty);
    write_sample(out);
    EXPECT_EQ(out.text(), "{\n"
                          "  \"name\": \"Шейдеры \\\"BSL\\\"\\n\\t\\\\\",\n"
                          "  \"size\": 18446744073709551615,\n"
                          "  \"on\": true,\n"
                          "  \"nothing\": null,\n"
                          "  \"empty_list\": [],\n"
                          "  \"empty_map\": {},\n"
                          "  \"list\": [\n"
                          "    1,\n"
                          "    \"x\\u0001\\u001f\x7f\",\n"
                          "    {\n"
                          "      \"a\": false\n"
                          "    }\n"
                          "  ]\n"
                          "}");
}

TEST(JsonWriter, CompactFormHasNoWhiteSpace) {
    Writer out;
    write_sample(out);
    EXPECT_EQ(out.text(),
              "{\"name\":\"Шейдеры \\\"BSL\\\"\\n\\t\\\\\",\"size\":18446744073709551615,"
              "\"on\":true,\"nothing\":null,\"empty_list\":[],\"empty_map\":{},"
              "\"list\":[1,\"x\\u0001\\u001f\x7f\",{\"a\":false}]}");
}

TEST(JsonWriter, EscapesOnlyTheQuoteTheBackslashAndControlCharacters) {
    struct Case {
        // A std::string, not a char pointer: the row with the NUL character would otherwise hold
        // empty text.
        std::string text;
        std::string quoted;
    };
    const Case cases[] = {
        {"\"", R"("\"")"},
        {"\\", R"("\\")"},
        {"\b", R"("\b")"},
        {"\f", R"("\f")"},
        {"\n", R"("\n")"},
        {"\r", R"("\r")"},
        {"\t", R"("\t")"},
        {std::string(1, '\0'), R"("\u0000")"},
        {"\x07", R"("\u0007")"},
        {"\x0b", R"("\u000b")"},
        {"\x0e", R"("\u000e")"},
        {"\x1a", R"("\u001a")"},
        {"\x1f", R"("\u001f")"},
        // Everything from the space up stands as itself: "/", DEL, C1 controls and non-ASCII.
        {" /'\x7f", "\" /'\x7f\""},
        {"\u0085\u2028\u00e9\U0001F600", "\"\u0085\u2028\u00e9\U0001F600\""},
        {"a\"b\\c\nd", R"("a\"b\\c\nd")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.quoted);
        EXPECT_EQ(quote(c.text), c.quoted);
        EXPECT_EQ(Writer().string(c.text).text(), c.quoted);
        EXPECT_EQ(Writer(Writer::Style::pretty).string(c.text).text(), c.quoted);
    }
}

TEST(JsonWriter, TopLevelScalarsAndEmptyContainers) {
    EXPECT_EQ(Writer().boolean(true).text(), "true");
    EXPECT_EQ(Writer().null().text(), "null");
    EXPECT_EQ(Writer(Writer::Style::pretty).begin_object().end_object().text(), "{}");
    EXPECT_EQ(Writer(Writer::Style::pretty).begin_array().end_array().text(), "[]");
    EXPECT_EQ(quote("a\"b"), "\"a\\\"b\"");
}

TEST(JsonWriter, SignedNumbersOverTheirWholeRange) {
    // INT64_MIN has no positive counterpart in 64 signed bits, so code that negates first and
    // prints the digits after would overflow here.
    EXPECT_EQ(Writer()
                  .begin_array()
                  .signed_number(-2)
                  .signed_number(0)
                  .signed_number(INT64_MIN)
                  .signed_number(INT64_MAX)
                  .end_array()
                  .text(),
              "[-2,0,-9223372036854775808,9223372036854775807]");
}

} // namespace
} // namespace tolvek::json
