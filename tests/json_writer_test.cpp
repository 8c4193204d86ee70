#include "json/json_writer.h"

#include <gtest/gtest.h>

namespace tolvek::json {
namespace {

void write_sample(Writer& out) {
    out.begin_object()
        .member("name", "Шейдеры \"BSL\"\n\t\\")
        .member("size", std::uint64_t{18446744073709551615ULL})
        .member("on", true)
        .key("nothing").null()
        .key("empty_list").begin_array().end_array()
        .key("empty_map").begin_object().end_object()
        .key("list").begin_array().number(1).string("x\x01\x1f\x7f").begin_object().member("a", false).end_object().end_array()
        .end_object();
}

TEST(JsonWriter, PrettyFormIsByteExact) {
    Writer out(Writer::Style::pretty);
    write_sample(out);
    EXPECT_EQ(out.text(),
              "{\n"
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
    EXPECT_EQ(out.text(), "{\"name\":\"Шейдеры \\\"BSL\\\"\\n\\t\\\\\",\"size\":18446744073709551615,"
                          "\"on\":true,\"nothing\":null,\"empty_list\":[],\"empty_map\":{},"
                          "\"list\":[1,\"x\\u0001\\u001f\x7f\",{\"a\":false}]}");
}

TEST(JsonWriter, TopLevelScalarsAndEmptyContainers) {
    EXPECT_EQ(Writer().boolean(true).text(), "true");
    EXPECT_EQ(Writer().null().text(), "null");
    EXPECT_EQ(Writer(Writer::Style::pretty).begin_object().end_object().text(), "{}");
    EXPECT_EQ(Writer(Writer::Style::pretty).begin_array().end_array().text(), "[]");
    EXPECT_EQ(quote("a\"b"), "\"a\\\"b\"");
}

} // namespace
} // namespace tolvek::json
