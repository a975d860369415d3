#include "core/json_reader.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/json_writer.hpp"
#include "core/utf8_repair.hpp"
#include "json_test_support.hpp"

namespace qcli {
namespace {

using testing::marked;

struct MalformedCase {
    std::string_view body;
    std::string_view message;
};

class MalformedText : public ::testing::TestWithParam<MalformedCase> {};

// The reader's own messages for text that is not JSON, each at the byte where the fault
// was seen (counted from 1), or at the end of the text.
TEST_P(MalformedText, FailsWithMessageAndPosition) {
    auto body = marked(GetParam().body);
    auto value = parse_json_text(body.text);
    ASSERT_FALSE(value) << body.text;
    EXPECT_EQ(value.error().message, GetParam().message) << body.text;
    EXPECT_EQ(value.error().line, body.line) << body.text;
    EXPECT_EQ(value.error().column, body.column) << body.text;
}

INSTANTIATE_TEST_SUITE_P(
    Catalogue, MalformedText,
    ::testing::Values(
        MalformedCase{"‸", "EOF while parsing a value"},
        MalformedCase{"  \n \t‸", "EOF while parsing a value"},
        MalformedCase{"[1, [2]‸", "EOF while parsing a list"},
        MalformedCase{"{\"a\": 1‸", "EOF while parsing an object"},
        MalformedCase{"{\"a\"‸", "EOF while parsing an object"},
        MalformedCase{"[\"abc‸", "EOF while parsing a string"},
        MalformedCase{"[\"\\u12‸", "EOF while parsing a string"},
        MalformedCase{"[x‸]", "expected value"}, MalformedCase{"\n  [1,\n  }‸]", "expected value"},
        MalformedCase{"[nul]‸", "expected ident"},
        MalformedCase{"[tru‸", "EOF while parsing a value"},
        MalformedCase{"{\"a\" 1‸}", "expected `:`"}, MalformedCase{"[1 2‸]", "expected `,` or `]`"},
        MalformedCase{"{\"a\": 1 \"‸b\": 2}", "expected `,` or `}`"},
        MalformedCase{"{1‸: 2}", "key must be a string"},
        MalformedCase{"{,‸}", "key must be a string"}, MalformedCase{"[1, ]‸", "trailing comma"},
        MalformedCase{"{\"a\": 1,}‸", "trailing comma"}, MalformedCase{"[01‸]", "invalid number"},
        MalformedCase{"[-x‸]", "invalid number"}, MalformedCase{"[1.e‸5]", "invalid number"},
        MalformedCase{"[1e+]‸", "invalid number"}, MalformedCase{"[1e400‸]", "number out of range"},
        MalformedCase{"[-1.7e309‸]", "number out of range"},
        MalformedCase{"[\"\\x‸\"]", "invalid escape"},
        MalformedCase{"[\"\\u12g‸\"]", "unexpected end of hex escape"},
        MalformedCase{"[\"\\udc00‸\"]", "invalid unicode code point"},
        MalformedCase{"[\"\\ud800x‸\"]", "lone leading surrogate in hex escape"},
        MalformedCase{"[\"\\ud800\\u0041‸\"]", "lone leading surrogate in hex escape"},
        MalformedCase{"[\"a\n‸b\"]",
                      "control character (\\u0000-\\u001F) found while parsing a string"},
        MalformedCase{"[\"a\x01‸\"]",
                      "control character (\\u0000-\\u001F) found while parsing a string"},
        MalformedCase{"[] x‸", "trailing characters"},
        MalformedCase{"{}\n\n}‸", "trailing characters"}));

TEST(JsonValue, ReadsEveryKindWithKeysInByteOrderAndTheLastDuplicateKept) {
    auto value = parse_json_text(
        R"( {"b": [true, false, null], "a": {"z": 1, "é": -2, "Z": 1.5}, "a2": "x\"\u00e9\ud83d\ude00", "b": 0} )");
    ASSERT_TRUE(value) << value.error().message;
    EXPECT_EQ(to_compact_json(*value), R"({"a":{"Z":1.5,"z":1,"é":-2},"a2":"x\"é😀","b":0})");
}

TEST(JsonValue, NumbersKeepIntegersExactAndTakeOthersAsDoubles) {
    struct Case {
        std::string_view text;
        std::string_view written;
    };
    for (auto [text, written] : {
             Case{"0", "0"},
             Case{"18446744073709551615", "18446744073709551615"},
             Case{"-9223372036854775808", "-9223372036854775808"},
             Case{"18446744073709551616", "1.8446744073709552e19"},
             Case{"-9223372036854775809", "-9.223372036854776e18"},
             Case{"-0", "-0.0"},
             Case{"3.0", "3.0"},
             Case{"2e3", "2000.0"},
             Case{"1e16", "1e16"},
             Case{"123456789012345680000", "1.2345678901234568e20"},
             Case{"0.0001", "0.0001"},
             Case{"0.00001", "0.00001"},
             Case{"0.000001", "1e-6"},
             Case{"1.5E-7", "1.5e-7"},
             Case{"1e-400", "0.0"},
             Case{"-1e-400", "-0.0"},
         }) {
        auto value = parse_json_text(text);
        ASSERT_TRUE(value) << text;
        EXPECT_EQ(to_compact_json(*value), written) << text;
    }
}

TEST(JsonValue, NestingBudgetAllows127LevelsAndRefusesThe128th) {
    std::string ok = std::string(127, '[') + std::string(127, ']');
    EXPECT_TRUE(parse_json_text(ok));

    std::string deep = std::string(128, '[') + std::string(128, ']');
    auto failed = parse_json_text(deep);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "recursion limit exceeded");
    EXPECT_EQ(failed.error().column, 128u);

    std::string objects;
    for (int i = 0; i < 128; ++i) {
        objects += "{\"a\":";
    }
    auto failed_objects = parse_json_text(objects + "1");
    ASSERT_FALSE(failed_objects);
    EXPECT_EQ(failed_objects.error().message, "recursion limit exceeded");
}

TEST(JsonSkip, SkipsAMillionNestedBracketsWithoutRecursion) {
    constexpr std::size_t depth = 1'000'000;
    std::string body = std::string(depth, '[') + std::string(depth, ']');
    JsonReader reader(body);
    EXPECT_TRUE(reader.skip_value());
    EXPECT_TRUE(reader.finish());

    std::string objects;
    for (std::size_t i = 0; i < depth; ++i) {
        objects += "{\"k\":";
    }
    objects += "null";
    JsonReader unclosed(objects);
    EXPECT_FALSE(unclosed.skip_value());
    EXPECT_EQ(unclosed.error().message, "EOF while parsing an object");
}

TEST(JsonSkip, ValidatesWhatItSkips) {
    for (std::string_view text : {"[[", "{\"a\":[", "[1,]", "{\"a\" 1}", "[\"\\q\"]", "[01]",
                                  "{\"a\":1,}", "[1 2]", "{\"a\":1", "[{}", "tru"}) {
        JsonReader reader(text);
        EXPECT_FALSE(reader.skip_value()) << text;
        EXPECT_EQ(reader.error(), parse_json_text(text).error()) << text;
    }
}

TEST(JsonWriter, PrettyUsesTwoBlanksAndSortedKeysWithoutFinalLineBreak) {
    JsonValue value = JsonValue::object({
        {"bids", JsonValue::array(
                     {JsonValue::object({{"name", "a\tb"}, {"count", 2}}), JsonValue::object({})})},
        {"empty", JsonValue::array({})},
        {"Z", nullptr},
    });
    EXPECT_EQ(to_pretty_json(value),
              "{\n"
              "  \"Z\": null,\n"
              "  \"bids\": [\n"
              "    {\n"
              "      \"count\": 2,\n"
              "      \"name\": \"a\\tb\"\n"
              "    },\n"
              "    {}\n"
              "  ],\n"
              "  \"empty\": []\n"
              "}");
    EXPECT_EQ(to_pretty_json(JsonValue("x")), "\"x\"");
}

TEST(JsonWriter, NumbersThatCannotBeJsonAreWrittenAsNull) {
    JsonValue value = JsonValue::array({1.0 / 0.0, -1.0 / 0.0, 0.0 / 0.0, 2.5, -7, 7u});
    EXPECT_EQ(to_compact_json(value), "[null,null,null,2.5,-7,7]");
    EXPECT_EQ(JsonValue(7), JsonValue(7u));
}

TEST(JsonWriter, EscapesControlBytesOnlyAndKeepsUtf8) {
    std::string out;
    append_json_string(out, std::string("\"\\/\b\f\n\r\t\x01\x1f\x7f é", 14));
    EXPECT_EQ(out, "\"\\\"\\\\/\\b\\f\\n\\r\\t\\u0001\\u001f\x7f é\"");
}

TEST(JsonWriter, EscapesBetweenRunsOfPlainBytes) {
    struct Case {
        std::string_view text;
        std::string_view written;
    } cases[] = {
        {"", R"("")"},
        {"plain", R"("plain")"},
        {"\"", R"("\"")"},
        {"ab\"cd\\ef\ngh", R"("ab\"cd\\ef\ngh")"},
        {"\x02 tail", R"("\u0002 tail")"},
        {"lead \x1f", R"("lead \u001f")"},
        {"é\t世界\r", R"("é\t世界\r")"},
    };
    for (const auto& c : cases) {
        std::string out = "prefix:";
        append_json_string(out, c.text);
        EXPECT_EQ(out, "prefix:" + std::string(c.written)) << c.text;
    }
}

TEST(JsonWriter, PrettyEscapesTerminalAndBidiControlsAndKeepsOtherNonAscii) {
    struct Case {
        std::string_view text;
        std::string_view pretty;
    } cases[] = {
        // C1: the whole range, nothing beside it.
        {"\u0080 \u009b[2J \u009d0;t\u009c \u009f", R"(\u0080 \u009b[2J \u009d0;t\u009c \u009f)"},
        {"\u007f \u00a0 \u00bf \u00ff", "\u007f \u00a0 \u00bf \u00ff"},
        // Bidi controls, and their neighbours in the same blocks.
        {"\u061c\u200e\u200f\u202a\u202b\u202c\u202d\u202e\u2066\u2067\u2068\u2069",
         R"(\u061c\u200e\u200f\u202a\u202b\u202c\u202d\u202e\u2066\u2067\u2068\u2069)"},
        {"\u061b\u061d\u200d\u2010\u2029\u202f\u2065\u206a\u20ac",
         "\u061b\u061d\u200d\u2010\u2029\u202f\u2065\u206a\u20ac"},
        // At either end, between runs, next to the other escapes.
        {"evil\u202egpj.exe", R"(evil\u202egpj.exe)"},
        {"\u202e", R"(\u202e)"},
        {"a\n\u0085\"\u2069", R"(a\n\u0085\"\u2069)"},
        {"é世界🙂", "é世界🙂"},
        // Cut short: not the character, so left as it is.
        {"x\xe2\x80", "x\xe2\x80"},
        {"x\xc2", "x\xc2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::string text(c.text);
        // Keys too, and the value reads back the same.
        JsonValue document = JsonValue::object({{text, text}});
        std::string quoted = "\"" + std::string(c.pretty) + "\"";
        EXPECT_EQ(to_pretty_json(document), "{\n  " + quoted + ": " + quoted + "\n}");
        if (is_valid_utf8(text)) {
            EXPECT_EQ(parse_json_text(to_pretty_json(document)).value(), document);
        }
        // Request bodies and query values keep their bytes.
        std::string compact;
        append_json_string(compact, text);
        EXPECT_EQ(compact.find("\\u"), std::string::npos) << compact;
    }
}

// A value written at a depth reads as the same value inside its enclosing document.
TEST(JsonWriter, PrettyAtADepthMatchesTheWholeDocument) {
    JsonValue inner = JsonValue::object({
        {"list", JsonValue::array({1, JsonValue::object({{"k", "v"}}), JsonValue::array({})})},
        {"none", nullptr},
    });
    JsonValue whole = JsonValue::object({{"a", JsonValue::array({inner, inner})}});
    std::string pieces = "{\n  \"a\": [\n    ";
    append_pretty_json(pieces, inner, 2);
    pieces += ",\n    ";
    append_pretty_json(pieces, inner, 2);
    pieces += "\n  ]\n}";
    EXPECT_EQ(pieces, to_pretty_json(whole));
    std::string top;
    append_pretty_json(top, inner, 0);
    EXPECT_EQ(top, to_pretty_json(inner));
}

}  // namespace
}  // namespace qcli
